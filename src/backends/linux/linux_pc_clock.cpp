/*
 * Moves clock readings taken now back to an earlier monotonic instant by subtracting the monotonic
 * time passed since, and counts the process's context switches.
 */
#include "backends/linux/linux_pc_clock.h"

#include <sys/resource.h>
#include <time.h>

#include "backends/linux/clock_target.h"

namespace zr806 {

namespace {
MonoTime Read(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
}  // namespace

std::optional<MonoTime> LinuxPcClock::OffsetFrom(TimeOfDay tod, MonoTime at) const {
  const MonoTime mono = Read(CLOCK_MONOTONIC);
  // With `at` half a second ago, the PC's time at `at` is half a second less than it reads now.
  const std::int64_t pcAt = Read(CLOCK_REALTIME).count() - (mono - at).count();
  const ClockTarget board = ComputeClockTarget(pcAt, tod, 0);
  if (board.kind != ClockTarget::Kind::Set) return std::nullopt;
  // Positive when the PC is ahead of the board's time.
  return MonoTime(pcAt - board.realtimeNs);
}

MonoTime LinuxPcClock::RawAt(MonoTime at) const {
  const MonoTime mono = Read(CLOCK_MONOTONIC);
  return Read(CLOCK_MONOTONIC_RAW) - (mono - at);
}

std::uint64_t ProcessWakeups() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_nvcsw) + static_cast<std::uint64_t>(usage.ru_nivcsw);
}

}  // namespace zr806
