#pragma once
// The PC's clock, as the clock update cycle needs it: one operation.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/monotonic.h"

namespace zr806 {

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

inline bool IsTimeOfDay(TimeOfDay t) {
  return t.hours >= 0 && t.hours < 24 && t.minutes >= 0 && t.minutes < 60 && t.seconds >= 0 &&
         t.seconds < 60;
}

// "HH:MM:SS"; fields out of range are printed as they are.
inline std::string TimeOfDayText(TimeOfDay t) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hours, t.minutes, t.seconds);
  return text;
}

struct SetResult {
  enum class Kind {
    Set,      // the clock now reads the time of day (plus its own lateness)
    NotSet,   // nothing was changed, for a reason in `reason` (out of range, not a local time)
    Refused,  // the system refused (no right to set the clock); `reason` says what it said
  };
  Kind kind = Kind::Set;
  std::string reason;
};

class SystemClock {
 public:
  virtual ~SystemClock() = default;

  // Set the local time of day to `tod`, whole seconds, leaving the date to the
  // backend (the date that puts the new time nearest to the current one).
  // `due` is the monotonic instant at which this second was meant to begin; a
  // call that comes late sets tod + (now - due), so its own lateness is not an
  // error. Fields out of range or a time that does not exist locally: NotSet.
  virtual SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) = 0;
  // Whether a set moves the PC's clock: not for a dry run, nor where another
  // (chronyd) disciplines the clock from the board's time.
  virtual bool Steps() const { return true; }
};

}  // namespace zr806
