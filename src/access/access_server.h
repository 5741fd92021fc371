#pragma once
// What the access service does with the members' sets, apart from sockets: the
// frames are its own reader's, and a set is taken only for the latest settable
// one, once, from the member that holds the clock, due where the lag after that
// frame's end can put it, and asked for inside the second it names.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/poll_schedule.h"
#include "clock/clock_record.h"
#include "platform/frame_source.h"
#include "platform/monotonic.h"
#include "platform/system_clock.h"
#include "protocol/protocol.h"
#include "state/lag.h"

namespace zr806::access {

// Who a connection is, from its credentials.
struct Peer {
  uid_t uid = 0;
  std::int32_t pid = 0;
};

class AccessServer {
 public:
  // The service stamps the frame's end and checks the set itself, so the only
  // slack is the half poll window in which the end may have come: its reader lets
  // a frame be set only when the edge that timed it was seen within a late
  // millisecond poll's window (0.6 ms either way of the stamp).
  static constexpr MonoTime kHalfWindow = PollSchedule::kCoarse / 2;
  static constexpr MonoTime kEarliestDue =
      std::chrono::milliseconds(lag::kBaseMs - lag::kMaxOffsetMs) - kHalfWindow;
  static constexpr MonoTime kLatestDue =
      std::chrono::milliseconds(lag::kBaseMs + lag::kMaxOffsetMs) + kHalfWindow;
  // The monotonic clock stands still while the machine sleeps: a frame this much
  // older than it says is not set.
  static constexpr MonoTime kMaxSleep = std::chrono::milliseconds(20);

  // `clockUsers`: when given, only these users (and root) may hold the clock.
  AccessServer(SystemClock& clock, const MonotonicClock& mono,
               std::optional<std::vector<uid_t>> clockUsers = std::nullopt)
      : clock_(clock), mono_(mono), clockUsers_(std::move(clockUsers)) {}

  // The reader completed `frame`: the one sets are for from now on.
  void Served(const ServedFrame& frame);
  // A set request of connection `client`.
  Reply Set(int client, const Peer& peer, const Request& request);
  // The connection ended: it lets go of the clock.
  void Gone(int client);
  std::optional<int> holder() const { return holder_; }
  // Where each set it makes is recorded, and told in a line; none is fine.
  void Record(ClockRecord* record) { record_ = record; }
  // What `zr806 status --service` prints, as "key=value" lines that fit one
  // message: the frames, the sets and who holds the clock.
  std::string StatusText() const;

 private:
  Reply Refuse(const Request& request, Refusal why, std::string detail = {}) const;
  bool MayHold(const Peer& peer) const;

  SystemClock& clock_;
  const MonotonicClock& mono_;
  std::optional<std::vector<uid_t>> clockUsers_;
  std::optional<ServedFrame> latest_;
  bool latestSet_ = false;
  std::optional<int> holder_;
  std::int32_t holderPid_ = 0;
  uid_t holderUid_ = 0;
  std::uint64_t frames_ = 0, sets_ = 0, refused_ = 0;
  std::optional<MonoTime> lastSet_;
  std::string lastRefusal_;
  ClockRecord* record_ = nullptr;
};

// a - b, and a + b, held at the ends of the range rather than wrapping.
MonoTime SaturatingSub(MonoTime a, MonoTime b);
MonoTime SaturatingAdd(MonoTime a, MonoTime b);

}  // namespace zr806::access
