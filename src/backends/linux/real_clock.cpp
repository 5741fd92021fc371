/*
 * Sets the system clock to a time of day that was due at a given monotonic instant, counting the
 * delay since then as lateness.
 */
#include "backends/linux/real_clock.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "backends/linux/clock_target.h"

namespace zr806 {

SetResult RealClock::SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) {
  timespec now{};
  const MonoTime monoNow = mono_.Now();
  if (clock_gettime(CLOCK_REALTIME, &now) != 0)
    return {SetResult::Kind::Refused, std::string("reading the clock: ") + std::strerror(errno)};
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
  // Due at 100.000 s and read at 100.003 s, the time is 3 ms late.
  ClockTarget target = ComputeClockTarget(nowNs, tod, (monoNow - due).count());
  // Nothing has been written to the clock yet, so this return leaves it as it was.
  if (target.kind == ClockTarget::Kind::NotSet)
    return {SetResult::Kind::NotSet, std::move(target.reason)};

  // The zone arithmetic takes a few microseconds; they count as lateness too.
  const std::int64_t ns = target.realtimeNs + (mono_.Now() - monoNow).count();
  timespec to{};
  to.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  to.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  if (clock_settime(CLOCK_REALTIME, &to) != 0)
    return {SetResult::Kind::Refused, std::strerror(errno)};
  return {SetResult::Kind::Set, {}};
}

}  // namespace zr806
