#include "board/frame_timing.h"

#include <algorithm>

namespace zr806 {

std::optional<MonoTime> FrameTiming::Poll(MonoTime now, bool edge, bool frameEnds,
                                          std::optional<MonoTime> done) {
  const bool known = Known(now);
  const MonoTime last = lastPoll_.value_or(now);
  lastPoll_ = now;
  if (!edge) return std::nullopt;
  const PollWindow window{last, std::max(now, done.value_or(now))};
  const MonoTime middle = known ? last + (now - last) / 2 : now;
  // A late poll inside a chain still belongs to it (the board waited), and the
  // chain's bound decides how much of its lateness is taken out.
  const bool caused = wrote_ && last - *wrote_ < kAnswer;
  const MonoTime atWrite = wrote_.value_or(now);
  wrote_ = now;
  if (!caused) {
    first_ = known ? std::optional<MonoTime>(middle) : std::nullopt;
    firstWindow_ = window;
    caused_ = 0;
    if (frameEnds) timingEdge_ = window;
    return frameEnds ? std::optional<MonoTime>(middle) : std::nullopt;
  }
  ++caused_;
  if (!frameEnds) return std::nullopt;
  timingEdge_ = window;
  // Seen long after the write, the end may as well have been the board's own.
  if (!known) return now;
  if (!first_) return atWrite;
  // On time, the chain's first edge is seen half a poll after it came on average,
  // and each caused edge a poll after the one before; the last came at the write.
  // A chain polled faster than that ends no earlier than its first edge.
  const MonoTime onTime = *first_ + period_ * caused_ - period_ / 2;
  const MonoTime late = atWrite - onTime;
  if (atWrite < *first_ || late > kMaxCorrection) return atWrite;
  timingEdge_ = firstWindow_;
  return onTime;
}

}  // namespace zr806
