#include "backends/console/console_loop.h"

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <ctime>

namespace zr806 {

namespace {
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop.store(true); }
}  // namespace

const std::atomic<bool>& StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep must end early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  return gStop;
}

void RunConsoleLoop(TimerScheduler& scheduler, const std::atomic<bool>& stop) {
  constexpr MonoTime kIdle = std::chrono::milliseconds(100);
  // A wait this short is spun, not slept: a sleeping vCPU wakes tens of
  // microseconds late, longer than the wait. A spin lasts no longer than this.
  constexpr MonoTime kSpin = std::chrono::microseconds(50);
  const MonotonicClock& clock = scheduler.clock();
  while (!stop.load()) {
    const MonoTime wake = scheduler.NextDue().value_or(clock.Now() + kIdle);
    if (scheduler.watched() >= 0) {
      // A loop with a descriptor to wait on has no 1 ms timer: waking on time for
      // the lag is what counts, and ppoll's relative wait does that.
      const MonoTime left = std::max(wake - clock.Now(), MonoTime{});
      const timespec wait = ToTimespec(left);
      pollfd fd{scheduler.watched(), POLLIN, 0};
      const int n = ppoll(&fd, 1, &wait, nullptr);
      if (n < 0) continue;
      if (n > 0) scheduler.Readable();
      scheduler.FireDue();
      continue;
    }
    if (wake - clock.Now() > kSpin) {
      const timespec at = ToTimespec(wake);
      // Interrupted by a signal: loop round and look at `stop`.
      if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) continue;
    } else {
      while (clock.Now() < wake) {
      }
    }
    scheduler.FireDue();
  }
}

}  // namespace zr806
