/*
 * Plays the board's side of the handshake with no thread or timer: its state moves only when a
 * register is accessed. Reads and status writes first let CatchUp start a frame if one is due;
 * then a read reports the phase and a write may advance it. Raise loads the data byte for the
 * current field.
 */
#include "bench/waiting_board.h"

#include "platform/board_registers.h"
#include "platform/failure.h"

namespace zr806::bench {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int16_t kIndexAt[3] = {board::kHours, board::kMinutes, board::kSeconds};

}  // namespace

void WaitingBoard::Raise() {
  const long long second = std::chrono::duration_cast<seconds>(*frame_).count();
  // The second modulo keeps times before zero inside a day: second -1 gives 86399, hence 23:59:59.
  const long long ofDay = (second % 86400 + 86400) % 86400;
  const long long fields[3] = {ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
  const long long value = fields[position_];
  // Packed BCD: 37 becomes 3 * 16 + 7 = 0x37.
  data_ = static_cast<std::uint8_t>(value / 10 * 16 + value % 10);
  phase_ = Phase::Presenting;
}

void WaitingBoard::CatchUp(nanoseconds t) {
  if (phase_ != Phase::Idle) return;
  const nanoseconds second = std::chrono::floor<seconds>(t);
  // Without the comparison, a frame finished early would be presented again within its own second.
  if (t >= second + kFirstField && frame_ != second) {
    frame_ = second;
    position_ = 0;
    Raise();
  }
}

std::int32_t WaitingBoard::ReadRegister(std::int32_t r) {
  if (r != board::kStatusRegister && r != board::kDataRegister)
    throw Failure("the board has no register " + std::to_string(r));
  CatchUp(now_());
  if (r == board::kDataRegister) return data_;
  switch (phase_) {
    case Phase::Presenting:
      return board::kDataReady | kIndexAt[position_];
    case Phase::Dropped:
      return kIndexAt[position_];
    default:
      return 0;
  }
}

void WaitingBoard::WriteRegister(std::int32_t r, std::int16_t v) {
  if (r == board::kDataRegister) return;
  if (r != board::kStatusRegister) throw Failure("the board has no register " + std::to_string(r));
  CatchUp(now_());
  const int byte = v & 0xFF;
  if (phase_ == Phase::Presenting && byte == board::kAcknowledge) {
    phase_ = Phase::Dropped;
  } else if (phase_ == Phase::Dropped && byte == board::kRelease) {
    if (position_ < 2) {
      ++position_;
      Raise();
    } else {
      phase_ = Phase::Idle;
    }
  }
}

}  // namespace zr806::bench
