#pragma once
// The panel's state: plain fields, every number a 16-bit signed integer.
#include <array>
#include <cstdint>
#include <string>

#include "platform/system_clock.h"

namespace zr806 {

// TimeString as a frame's time shows it: HH:MM:SS, cut to eight characters.
inline std::string TimeStringOf(TimeOfDay t) { return TimeOfDayText(t).substr(0, 8); }

struct PanelState {
  std::int16_t DrFlag = 0;        // data-ready bit of register 0 as last seen: 0 or 128
  std::string TimeString;         // last assembled time, HH:MM:SS
  std::int16_t A = 0;             // index (0..3) of the time field last taken
  std::int16_t Secctr = 0;        // lag-timer firings left before the next clock set
  std::int16_t UpdateRate = 0;    // firings (one a second) between clock sets
  std::array<std::int16_t, 4> TimeFields{};  // 0 seconds, 1 minutes, 2 hours, 3 unused
};

}  // namespace zr806
