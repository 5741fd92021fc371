#pragma once
// What the access service does with each request, apart from sockets: one client
// owns the board at a time, every read is a real read of it, and a set is taken
// only for the frame just relayed, plus one second.
#include <array>
#include <cstdint>
#include <optional>

#include "board/frame_timing.h"
#include "platform/frames.h"
#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/system_clock.h"
#include "protocol/protocol.h"
#include "state/lag.h"

namespace zr806::access {

// Follows the fields the owner's handshake takes through the relayed reads, as
// the handshake itself does, to know which time a set may be for. A frame is made
// only of fields whose data the owner read while the board showed them, in that
// frame: none carried over from an earlier one.
class FrameFollower {
 public:
  void Reset() { *this = FrameFollower{}; }
  // A read of the status register gave `status`, at `now`.
  void Status(std::int32_t status, MonoTime now);
  // A read of the data register gave `data`.
  void Data(std::int32_t data);
  // The owner wrote to the status register: the board may be showing another
  // field now, so data counts again only after the next status read.
  void Wrote() { shown_.reset(); }

  struct Frame {
    TimeOfDay next;        // the board's time plus one second, carried as the handshake does
    MonoTime end;          // when the read that saw the seconds field drop came
    bool set = false;      // a set was taken for it
    bool sampled = false;  // it went to the frame consumer
  };
  std::optional<Frame>& last() { return last_; }

 private:
  std::int16_t drFlag_ = 0;
  std::int16_t index_ = 0;
  // The field the last status read showed ready, unless a write came since.
  std::optional<std::int16_t> shown_;
  std::array<std::int16_t, 4> fields_{};
  unsigned taken_ = 0;  // a bit per field whose data was read in this frame
  std::optional<Frame> last_;
};

class AccessServer {
 public:
  // A set comes within this long after the frame's end.
  static constexpr MonoTime kSetWindow = std::chrono::seconds(1);
  // The second a set is for begins the lag after the frame's end, give or take the
  // poll window and the round trips before the lag starts: a client may place it
  // only where an offset could.
  static constexpr MonoTime kDueSlack = std::chrono::milliseconds(10);
  // A frame that ended in a chain of edges its own writes caused is placed back
  // from the poll that saw it by up to a whole window (the slack holds half of one)
  // and the chain's correction.
  static constexpr MonoTime kPlacedBack =
      std::chrono::milliseconds(5) + FrameTiming::kMaxCorrection;
  static constexpr MonoTime kEarliestDue =
      std::chrono::milliseconds(lag::kBaseMs - lag::kMaxOffsetMs) - kDueSlack - kPlacedBack;
  static constexpr MonoTime kLatestDue =
      std::chrono::milliseconds(lag::kBaseMs + lag::kMaxOffsetMs) + kDueSlack;

  // `frames`, when the clock takes every frame (chrony's feed), gets each frame the
  // owner reports and the service has followed.
  AccessServer(HardwareAccess& board, SystemClock& clock, const MonotonicClock& mono,
               FrameConsumer* frames = nullptr)
      : board_(board), clock_(clock), mono_(mono), frames_(frames) {}

  // `client` names the connection, `pid` its process (told to a client kept waiting).
  Reply Handle(int client, std::int32_t pid, const Request& request);
  // The client's connection ended: it releases the board.
  void Gone(int client);
  std::optional<int> owner() const { return owner_; }

 private:
  Reply Refuse(const Request& request, Refusal why, std::string detail = {}) const;
  Reply SetClock(const Request& request);
  // The followed frame a Set or Frame request may be for, or the refusal.
  std::optional<Reply> Check(const Request& request, FrameFollower::Frame*& frame);

  HardwareAccess& board_;
  SystemClock& clock_;
  const MonotonicClock& mono_;
  FrameConsumer* frames_;
  std::optional<int> owner_;
  std::int32_t ownerPid_ = 0;
  FrameFollower follower_;
};

}  // namespace zr806::access
