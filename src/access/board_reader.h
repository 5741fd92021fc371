#pragma once
// The access service's own handshake: the board/ code a direct board runs in the
// panel (the polling step, the frame timing, the board watch and start-up's prime
// and release), on the service's loop, with what the service needs on top: which
// frames it saw whole and fresh itself, so that only those are set.
#include <cstdint>
#include <functional>
#include <optional>

#include "board/board_watch.h"
#include "board/frame_timing.h"
#include "board/poll_schedule.h"
#include "platform/frame_source.h"
#include "platform/frames.h"
#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/toolkit.h"
#include "state/panel_state.h"

namespace zr806::access {

// What the handshake's calls on the board gave in one polling step.
class WitnessedBoard final : public HardwareAccess {
 public:
  explicit WitnessedBoard(HardwareAccess& board) : board_(board) {}
  void BoardOpen() override { board_.BoardOpen(); }
  void BoardClose() override { board_.BoardClose(); }
  std::int32_t ReadRegister(std::int32_t r) override;
  void WriteRegister(std::int32_t r, std::int16_t v) override;

  void Reset() { statusRead = dataRead = writeFailed = false; }
  bool statusRead = false;  // a status read that gave a byte
  bool dataRead = false;    // a data read whose field is BCD
  bool writeFailed = false;

 private:
  HardwareAccess& board_;
};

class BoardReader {
 public:
  // The lag after which a settable frame becomes one sample for a clock that takes
  // frames (chrony), without a user's offset: chrony's refclock offset corrects it.
  static constexpr std::int32_t kLagMs = 650;

  // `polling` fires every millisecond, unless `policy` has it fire where the
  // board's edge will be; `lag` is one-shot; both on the service's loop, as the
  // panel's. Each completed frame goes to `served`; `frames` (may be null) takes
  // each settable one at its lag's end.
  BoardReader(HardwareAccess& board, Timer& polling, Timer& lag, const MonotonicClock& mono,
              Notices& notices, BoardText text, std::function<void(const ServedFrame&)> served,
              FrameConsumer* frames = nullptr, PollPolicy policy = {.everyMs = true});
  BoardReader(const BoardReader&) = delete;
  BoardReader& operator=(const BoardReader&) = delete;

  // Opens the board and primes the handshake from the level it shows, then
  // releases it, as the panel's start-up does. True when the board opened.
  bool Start();
  void Stop();

  void Poll();
  void LagFired();
  // How the frames so far were timed.
  const PollSchedule::Counts& counts() const { return schedule_.counts(); }

 private:
  bool Suspended();

  WitnessedBoard board_;
  Timer& polling_;
  Timer& lag_;
  const MonotonicClock& mono_;
  std::function<void(const ServedFrame&)> served_;
  FrameConsumer* frames_;
  PanelState state_;
  BoardWatch watch_;
  FrameTiming timing_;
  PollSchedule schedule_;
  MonoTime longestGap_;  // between two polls, as the schedule sleeps
  std::optional<MonoTime> lastPoll_;
  MonoTime asleep_{};
  // A low level read from the board since the last rising edge: the next rise is
  // one the service saw come, not one it took for granted.
  bool lowSeen_ = false;
  bool inFrame_ = false;      // a field rose since the last frame's end
  bool wroteBefore_ = false;  // the poll before wrote to the board
  unsigned taken_ = 0;        // a bit per field (seconds, minutes, hours) read in this frame
  bool tainted_ = false;      // this frame is shown, never set
  std::uint32_t sequence_ = 0;
  std::optional<Frame> frame_;  // the frame the running lag belongs to
  int framesThisLag_ = 0;
};

}  // namespace zr806::access
