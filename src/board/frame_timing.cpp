#include "board/frame_timing.h"

namespace zr806 {

std::optional<MonoTime> FrameTiming::Poll(MonoTime now, bool edge, bool frameEnds) {
  const bool known = Known(now);
  const MonoTime last = lastPoll_.value_or(now);
  lastPoll_ = now;
  if (!edge) {
    wrote_ = false;
    return std::nullopt;
  }
  const MonoTime middle = known ? last + (now - last) / 2 : now;
  // A late poll inside a chain still belongs to it (the board waited), and the
  // chain's bound decides how much of its lateness is taken out.
  const bool caused = wrote_;
  wrote_ = true;
  if (!caused) {
    first_ = known ? std::optional<MonoTime>(middle) : std::nullopt;
    caused_ = 0;
    return frameEnds ? std::optional<MonoTime>(middle) : std::nullopt;
  }
  ++caused_;
  if (!frameEnds) return std::nullopt;
  // Seen long after the write, the end may as well have been the board's own.
  if (!known) return now;
  // On time, the chain's first edge is seen half a poll after it came on average,
  // and each caused edge a poll after the one before; the last came at the write.
  const MonoTime atWrite = last;
  if (!first_) return atWrite;
  const MonoTime onTime = *first_ + period_ * caused_ - period_ / 2;
  const MonoTime late = atWrite - onTime;
  return late >= -period_ && late <= kMaxCorrection ? onTime : atWrite;
}

}  // namespace zr806
