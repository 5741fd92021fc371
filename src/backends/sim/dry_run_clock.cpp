/*
 * Answers a valid request to set the clock with a printed line in place of a change, moving the
 * time on by the whole seconds the call is late.
 */
#include "backends/sim/dry_run_clock.h"

#include <string>

namespace zr806 {

namespace {
constexpr long long kSecondsPerDay = 24 * 60 * 60;

// Wraps past midnight: 23:59:58 plus 5 seconds gives 86403, then 3, so 00:00:03. `seconds` must
// not be negative.
TimeOfDay SecondsLater(TimeOfDay tod, long long seconds) {
  const long long at =
      (tod.hours * 3600LL + tod.minutes * 60LL + tod.seconds + seconds) % kSecondsPerDay;
  return {static_cast<int>(at / 3600), static_cast<int>(at / 60 % 60), static_cast<int>(at % 60)};
}
}  // namespace

SetResult DryRunClock::SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) {
  if (!IsTimeOfDay(tod))
    return {SetResult::Kind::NotSet, "not a time of day: " + TimeOfDayText(tod)};
  // Cut toward zero: a call 900 ms late counts as on time.
  const long long late =
      std::chrono::duration_cast<std::chrono::seconds>(mono_.Now() - due).count();
  // Flushed line by line: the output is often a pipe read as it comes.
  out_ << "dry run: would set the time of day to "
       << TimeOfDayText(SecondsLater(tod, late > 0 ? late : 0));
  if (late > 0) out_ << " (" << TimeOfDayText(tod) << " came " << late << " s late)";
  out_ << std::endl;
  return {SetResult::Kind::Set, ""};
}

}  // namespace zr806
