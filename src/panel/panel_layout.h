#pragma once
// The panel's design: what every backend builds, in one place.
#include <cstdint>

namespace zr806::layout {

inline constexpr const char* kCaption = "ZR806 Time Sync 32";

inline constexpr std::int32_t kPollingIntervalMs = 1;   // created enabled
inline constexpr std::int32_t kTimeLagIntervalMs = 650; // created disabled

}  // namespace zr806::layout
