#pragma once
// The clock that goes with the simulated board: it changes nothing and says what
// it would have set, one line each time.
#include <ostream>

#include "platform/system_clock.h"

namespace zr806 {

class DryRunClock final : public SystemClock {
 public:
  explicit DryRunClock(std::ostream& out) : out_(out) {}

  // Prints "dry run: would set the time of day to HH:MM:SS" and answers Set; a
  // field out of range prints nothing and answers NotSet.
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override;

 private:
  std::ostream& out_;
};

}  // namespace zr806
