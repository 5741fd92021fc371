#pragma once
// The clock update cycle, run by each firing of the one-shot lag timer.
#include <cstdint>
#include <optional>
#include <string>

#include "panel/state/panel_state.h"
#include "platform/notices.h"
#include "platform/system_clock.h"
#include "platform/toolkit.h"

namespace zr806 {

// The count a reload starts from. A period below 1 counts as its magnitude, which
// is what the next start makes of the same stored value (the shown text drops the
// sign), so a negative period never runs the 16-bit countdown into overflow.
std::int16_t ReloadCount(std::int16_t updateRate);

// "HH:MM:SS" as numbers, without range checks; nothing for any other shape.
std::optional<TimeOfDay> ParseTimeText(const std::string& text);

class ClockCycle {
 public:
  // `frameEndWindow`: how long before the lag started the frame may have ended
  // (the polling interval); the second is taken to begin at its middle.
  ClockCycle(PanelState& state, Timer& timeLag, Label& timedis, SystemClock& clock,
             Notices& notices, const MonoTime& frameEndWindow)
      : state_(state),
        timeLag_(timeLag),
        timedis_(timedis),
        clock_(clock),
        notices_(notices),
        frameEndWindow_(frameEndWindow) {}

  void TimeLag_Timer();

 private:
  void SetClock();

  PanelState& state_;
  Timer& timeLag_;
  Label& timedis_;
  SystemClock& clock_;
  Notices& notices_;
  const MonoTime& frameEndWindow_;
  NoticeLatch refused_;
  NoticeLatch notSet_;
};

}  // namespace zr806
