#include "board/frame_timing.h"

namespace zr806 {

std::optional<MonoTime> FrameTiming::Poll(PollWindow window, bool edge, bool frameEnds) {
  if (!edge) {
    wrote_ = false;
    return std::nullopt;
  }
  const bool known = window.after != window.by;
  const bool caused = wrote_ && known;
  wrote_ = true;
  const MonoTime middle = window.after + (window.by - window.after) / 2;
  if (!caused) {
    first_ = known ? std::optional<MonoTime>(middle) : std::nullopt;
    caused_ = 0;
    return frameEnds ? std::optional<MonoTime>(middle) : std::nullopt;
  }
  ++caused_;
  if (!frameEnds) return std::nullopt;
  // On time, the chain's first edge is seen half a poll after it came on average,
  // and each caused edge a poll after the one before; the last came at the write.
  const MonoTime atWrite = window.after;
  if (!first_) return atWrite;
  const MonoTime onTime = *first_ + period_ * caused_ - period_ / 2;
  const MonoTime late = atWrite - onTime;
  return late >= -period_ && late <= kMaxCorrection ? onTime : atWrite;
}

}  // namespace zr806
