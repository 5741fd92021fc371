#pragma once
// What the bits of the board's two registers mean.
#include <cstdint>

namespace zr806::board {

constexpr std::int32_t kStatusRegister = 0;  // read: status; write: acknowledge/release
constexpr std::int32_t kDataRegister = 1;    // read: the presented field, BCD

constexpr std::int16_t kDataReady = 128;     // status bit 7
constexpr std::int16_t kFieldIndexMask = 3;  // status bits 0-1
constexpr std::int16_t kBcdMask = 127;       // data bits 0-6
constexpr std::int16_t kAcknowledge = 128;
constexpr std::int16_t kRelease = 0;

enum FieldIndex : std::int16_t { kSeconds = 0, kMinutes = 1, kHours = 2, kFourth = 3 };

}  // namespace zr806::board
