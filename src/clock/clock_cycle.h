#pragma once
// The clock update cycle, run at each end of the one-shot lag.
#include <cstdint>
#include <optional>

#include "clock/clock_record.h"
#include "platform/frames.h"
#include "platform/notices.h"
#include "platform/system_clock.h"
#include "platform/toolkit.h"
#include "state/panel_state.h"

namespace zr806 {

// The count a reload starts from. A period below 1 counts as its magnitude, which
// is what the next start makes of the same stored value (the shown text drops the
// sign), so a negative period never runs the 16-bit countdown into overflow.
std::int16_t ReloadCount(std::int16_t updateRate);

// The monotonic instant at which the board's second `frame.time` began, for a lag
// that started at the frame's poll and falls due at `lagDue`: the frame is taken
// to have ended at `frame.ended`, else in the middle of its window.
inline MonoTime SecondBegins(const Frame& frame, MonoTime lagDue) {
  if (frame.ended) return lagDue - (frame.window.by - *frame.ended);
  return lagDue - (frame.window.by - frame.window.after) / 2;
}

class ClockCycle {
 public:
  ClockCycle(PanelState& state, Timer& timeLag, Label& timedis, SystemClock& clock,
             Notices& notices)
      : state_(state), timeLag_(timeLag), timedis_(timedis), clock_(clock), notices_(notices) {}

  // The lag for `frame` ran out (no frame: only a test gets here); `begins` is
  // the instant the frame's second began, the one a set is made for. Shows
  // TimeString, and on every n-th call sets the clock to the frame.
  void LagEnded(const Frame* frame, MonoTime begins);
  // Where the cycle's sets and countdown are recorded; none is fine.
  void Record(ClockRecord* record) { record_ = record; }

 private:
  void SetClock(const Frame& frame, MonoTime begins);

  PanelState& state_;
  Timer& timeLag_;
  Label& timedis_;
  SystemClock& clock_;
  Notices& notices_;
  ClockRecord* record_ = nullptr;
  NoticeLatch refused_;
  NoticeLatch notSet_;
};

}  // namespace zr806
