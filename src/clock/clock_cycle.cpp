/*
 * Counts down once per lag firing and, when the count runs out, reloads it and sets the clock to
 * the frame in hand. LagEnded drives this and leaves the set and its failure notices to SetClock;
 * the time string is shown whether or not a set was made. The countdown lives in the shared panel
 * state, so the value put there at start-up decides which firing sets first.
 */
#include "clock/clock_cycle.h"

#include <limits>

namespace zr806 {

namespace {
// What a frame ending at 23:59:59 gives: not a time the board shows.
bool IsMidnight(TimeOfDay t) { return t.hours == 0 && t.minutes == 0 && t.seconds == 0; }
}  // namespace

std::int16_t ReloadCount(std::int16_t updateRate) {
  if (updateRate >= 1) return updateRate;
  if (updateRate == 0) return 1;
  // Negating -32768 does not fit in 16 bits, so it becomes 32767.
  if (updateRate == std::numeric_limits<std::int16_t>::min())
    return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(-updateRate);
}

void ClockCycle::LagEnded(const Frame* frame, MonoTime begins) {
  timeLag_.SetEnabled(false);
  state_.Secctr = static_cast<std::int16_t>(state_.Secctr - 1);
  if (state_.Secctr <= 0 && frame && !frame->settable) {
    state_.Secctr = 1;  // the set waits for the next frame that may be set
  } else if (state_.Secctr <= 0) {
    state_.Secctr = ReloadCount(state_.UpdateRate);
    // The count is already reloaded here, so a midnight frame gives up its set for a whole period;
    // it is not retried on the next firing.
    if (frame && !IsMidnight(frame->time)) SetClock(*frame, begins);
  }
  timedis_.SetText(state_.TimeString);
  if (record_) record_->Cycle(state_.Secctr, ReloadCount(state_.UpdateRate), timeLag_.Due());
}

void ClockCycle::SetClock(const Frame& frame, MonoTime begins) {
  const SetResult result = clock_.SetLocalTimeOfDay(frame.time, begins);
  if (record_) record_->Set(result, frame.time, clock_.Steps(), begins);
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
      notSet_.Tell(notices_,
                   "the clock was not set to " + TimeOfDayText(frame.time) + ": " + result.reason,
                   Severity::Error);
      break;
  }
}

}  // namespace zr806
