#include "backends/sim/dry_run_clock.h"

#include <string>

namespace zr806 {
SetResult DryRunClock::SetLocalTimeOfDay(TimeOfDay tod, MonoTime) {
  if (!IsTimeOfDay(tod))
    return {SetResult::Kind::NotSet, "not a time of day: " + TimeOfDayText(tod)};
  // Flushed line by line: the output is often a pipe read as it comes.
  out_ << "dry run: would set the time of day to " << TimeOfDayText(tod) << std::endl;
  return {SetResult::Kind::Set, ""};
}

}  // namespace zr806
