/*
 * Plays the board's side of the handshake as a state machine that moves only when called. Each
 * read or write of a known register, except a write to the data register, first takes the board
 * time and lets CatchUp make the transitions that time alone brings; a status write then makes
 * those the program's acknowledge or release brings. Raise loads each field as its turn comes, and
 * Source builds the time function that drives it all.
 */
#include "backends/sim/sim_board.h"

#include <time.h>

#include <algorithm>
#include <string>

#include "platform/board_registers.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int16_t kIndexAt[3] = {board::kHours, board::kMinutes, board::kSeconds};

// One decimal digit per nibble: 59 becomes 5 * 16 + 9 = 89, which is 0x59. Holds for 0 to 99.
std::uint8_t Bcd(long long value) {
  return static_cast<std::uint8_t>(value / 10 * 16 + value % 10);
}

}  // namespace

SimBoard::SimBoard(BoardTime now, Options options)
    : now_(std::move(now)), waits_(options.waits), readCost_(options.readCost) {
  if (options.firstField) firstAt_ = now_() + *options.firstField;
}

SimBoard::BoardTime SimBoard::Source(std::optional<TimeOfDay> start, const MonotonicClock& mono,
                                     std::optional<std::chrono::milliseconds> ahead, Drift drift) {
  BoardTime base = Source(start, mono, ahead);
  if (drift.ppm == 0 && !drift.step) return base;
  const MonoTime origin = mono.Now();
  // The drift grows with the time since `origin`: at 20 ppm, an hour (3600 s) adds 72 ms.
  return [base = std::move(base), &mono, origin, drift] {
    const MonoTime since = mono.Now() - origin;
    nanoseconds t =
        base() +
        nanoseconds(static_cast<long long>(static_cast<double>(since.count()) * drift.ppm * 1e-6));
    if (drift.step && since >= drift.stepAfter) t += *drift.step;
    return t;
  };
}

SimBoard::BoardTime SimBoard::Source(std::optional<TimeOfDay> start, const MonotonicClock& mono,
                                     std::optional<std::chrono::milliseconds> ahead) {
  // The zone offset only changes between seconds, so it is looked up once a second.
  BoardTime wall = [cachedSecond = time_t{-1}, offset = long{0}]() mutable {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cachedSecond) {
      tm local{};
      // If the conversion fails the offset is 0, so the time is UTC for that second.
      offset = localtime_r(&now.tv_sec, &local) ? local.tm_gmtoff : 0;
      cachedSecond = now.tv_sec;
    }
    return seconds(now.tv_sec + offset) + nanoseconds(now.tv_nsec);
  };
  if (!start && !ahead) return wall;
  const MonoTime origin = mono.Now();
  const nanoseconds at = start ? std::chrono::hours(start->hours) +
                                     std::chrono::minutes(start->minutes) + seconds(start->seconds)
                               : wall() + *ahead;
  return [&mono, at, origin] { return at + (mono.Now() - origin); };
}

void SimBoard::Raise() {
  const long long second = std::chrono::duration_cast<seconds>(*frame_).count();
  // The second modulo keeps a board time below zero in range: -1 gives 86399, so 23:59:59.
  const long long ofDay = (second % 86400 + 86400) % 86400;
  const long long fields[3] = {ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
  data_ = Bcd(fields[position_]);
  phase_ = Phase::Presenting;
}

void SimBoard::CatchUp(nanoseconds t) {
  if (firstAt_) {
    if (t < *firstAt_) return;
    // Marks this second as already presented, so the loop below does not start its frame again at
    // the usual point.
    frame_ = std::chrono::floor<seconds>(*firstAt_);
    position_ = 0;
    Raise();
    firstAt_.reset();
  }
  // Goes round until no transition applies, as one late call may have several to make. The drop is
  // tested before the new frame: a frame that was fully acknowledged then counts as finished, not
  // as abandoned with data ready high.
  for (;;) {
    if (phase_ == Phase::Acknowledged && t >= dropAt_) {
      phase_ = Phase::Dropped;
      // The planned instant, not `t`, so a late call does not shift the recorded end.
      lastFrameEnd_ = dropAt_;
      continue;
    }
    const nanoseconds second = std::chrono::floor<seconds>(t);
    const nanoseconds start = waits_ ? nanoseconds(kWaitingFrameStart) : nanoseconds(kFrameStart);
    // Compared for difference, not order, so a time source that jumps back also starts a new
    // frame.
    if (t >= second + start && frame_ != second && (!waits_ || phase_ == Phase::Idle)) {
      const bool high = phase_ == Phase::Presenting || phase_ == Phase::Acknowledged;
      frame_ = second;
      position_ = 0;
      if (high)
        phase_ = Phase::Gap;
      else
        Raise();
      continue;
    }
    // With the usual start this is 200 + 20 = 220 ms into the second.
    if (phase_ == Phase::Gap && t >= *frame_ + kFrameStart + kRestartGap) {
      Raise();
      continue;
    }
    return;
  }
}

std::int32_t SimBoard::ReadRegister(std::int32_t r) {
  // Spent before the board time is taken, so the answer is the state at the end of the read.
  if (readCost_ > nanoseconds::zero()) {
    const auto until = std::chrono::steady_clock::now() + readCost_;
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  if (r == board::kDataRegister) {
    CatchUp(now_());
    return data_;
  }
  if (r != board::kStatusRegister) throw Failure("the board has no register " + std::to_string(r));
  CatchUp(now_());
  switch (phase_) {
    case Phase::Presenting:
    case Phase::Acknowledged:
      return board::kDataReady | kIndexAt[position_];
    case Phase::Dropped:
      return kIndexAt[position_];
    default:
      return 0;
  }
}

void SimBoard::WriteRegister(std::int32_t r, std::int16_t v) {
  if (r == board::kDataRegister) return;
  if (r != board::kStatusRegister) throw Failure("the board has no register " + std::to_string(r));
  const nanoseconds t = now_();
  // An acknowledge that comes after its frame was abandoned finds Gap here, while that lasts, and
  // is ignored.
  CatchUp(t);
  const int byte = v & 0xFF;
  if (phase_ == Phase::Presenting && byte == board::kAcknowledge) {
    if (position_ < 2) {
      phase_ = Phase::Dropped;
    } else if (waits_) {
      phase_ = Phase::Dropped;
      lastFrameEnd_ = t;
    } else {
      phase_ = Phase::Acknowledged;
      // Acknowledged at 230 ms, the field drops at 350 ms; acknowledged at 400 ms, it drops at 400
      // ms.
      dropAt_ = std::max(*frame_ + kFrameEnd, t);
    }
  } else if (phase_ == Phase::Dropped && byte == board::kRelease) {
    if (position_ < 2) {
      ++position_;
      Raise();
    } else {
      phase_ = Phase::Idle;
    }
  }
}

}  // namespace zr806
