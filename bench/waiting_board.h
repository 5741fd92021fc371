#pragma once
// A board that waits for every acknowledge and answers each at once: data ready
// drops as soon as a field is acknowledged and the next field rises as soon as it
// is released, seconds included. So a late poll anywhere in the handshake moves
// the frame's end. It never abandons a frame; once free it presents the frame of
// the second it is in, when that second's first field is due.
//
// Its first field rises at S + kFirstField: a poller that takes each edge at its
// next 1 ms tick acknowledges the seconds field, and sees it drop, four ticks and
// on average half a tick after that, so at S + 350 ms, where the simulated board
// ends its frames.
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/hardware_access.h"
#include "platform/sim/sim_board.h"

namespace zr806::bench {

class WaitingBoard final : public HardwareAccess {
 public:
  static constexpr std::chrono::microseconds kFirstField{350'000 - 4'500};

  explicit WaitingBoard(SimBoard::BoardTime now) : now_(std::move(now)) {}

  void BoardOpen() override {}
  void BoardClose() override {}
  std::int32_t ReadRegister(std::int32_t r) override;
  void WriteRegister(std::int32_t r, std::int16_t v) override;

 private:
  enum class Phase { Idle, Presenting, Dropped };
  void CatchUp(std::chrono::nanoseconds t);
  void Raise();

  SimBoard::BoardTime now_;
  Phase phase_ = Phase::Idle;
  std::optional<std::chrono::nanoseconds> frame_;  // second of the current or last frame
  int position_ = 0;                               // 0 hours, 1 minutes, 2 seconds
  std::uint8_t data_ = 0;
};

}  // namespace zr806::bench
