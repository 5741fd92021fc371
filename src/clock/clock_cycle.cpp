#include "clock/clock_cycle.h"

#include <limits>

namespace zr806 {

namespace {
constexpr const char* kMidnight = "00:00:00";  // what a frame ending at 23:59:59 gives
}

std::int16_t ReloadCount(std::int16_t updateRate) {
  if (updateRate >= 1) return updateRate;
  if (updateRate == 0) return 1;
  if (updateRate == std::numeric_limits<std::int16_t>::min())
    return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(-updateRate);
}

void ClockCycle::TimeLag_Timer() {
  timeLag_.SetEnabled(false);
  state_.Secctr = static_cast<std::int16_t>(state_.Secctr - 1);
  if (state_.Secctr <= 0 && frame_ && !frame_->settable) {
    state_.Secctr = 1;  // the set waits for the next frame that may be set
  } else if (state_.Secctr <= 0) {
    state_.Secctr = ReloadCount(state_.UpdateRate);
    if (state_.TimeString != kMidnight) SetClock();
  }
  timedis_.SetText(state_.TimeString);
}

void ClockCycle::SetClock() {
  if (!frame_) return;  // the lag runs only after a frame, so only a test gets here
  const SetResult result =
      clock_.SetLocalTimeOfDay(frame_->time, SecondBegins(*frame_, timeLag_.Due()));
  switch (result.kind) {
    case SetResult::Kind::Set:
      refused_.Clear();
      notSet_.Clear();
      break;
    case SetResult::Kind::Refused:
      refused_.Tell(notices_,
                    "the system refused to set the clock (" + result.reason +
                        "); the time is still shown. See FORMS in zr806-board.conf(5).",
                    Severity::Error);
      break;
    case SetResult::Kind::NotSet:
      notSet_.Tell(notices_, "the clock was not set to " + state_.TimeString + ": " + result.reason,
                   Severity::Error);
      break;
  }
}

}  // namespace zr806
