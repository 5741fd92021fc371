#pragma once
// The clock that goes with the simulated board: it changes nothing and says what
// it would have set, one line each time.
#include <ostream>

#include "platform/monotonic.h"
#include "platform/system_clock.h"

namespace zr806 {

class DryRunClock final : public SystemClock {
 public:
  DryRunClock(std::ostream& out, const MonotonicClock& mono) : out_(out), mono_(mono) {}

  // Prints "dry run: would set the time of day to HH:MM:SS" and answers Set; a
  // field out of range prints nothing and answers NotSet. A call late by whole
  // seconds (the program was stopped, say) names the time a real clock would be
  // set to, tod plus the lateness, and how late it is.
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override;
  bool Steps() const override { return false; }

 private:
  std::ostream& out_;
  const MonotonicClock& mono_;
};

}  // namespace zr806
