#include "backends/console/console_loop.h"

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
  while (!stop.load()) {
    const MonoTime wake = scheduler.NextDue().value_or(scheduler.clock().Now() + kIdle);
    const timespec at = ToTimespec(wake);
    // Interrupted by a signal: loop round and look at `stop`.
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) continue;
    scheduler.FireDue();
  }
}

}  // namespace zr806
