#include "backends/console/console_loop.h"

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <vector>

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
  // Kept between rounds: the loop may go round every millisecond.
  std::vector<pollfd> fds;
  while (!stop.load()) {
    const MonoTime now = clock.Now();
    MonoTime wake = scheduler.NextDue().value_or(now + kIdle);
    fds.clear();
    for (const auto& w : scheduler.watched()) {
      if (w.restsUntil > now) {
        wake = std::min(wake, w.restsUntil);
        continue;
      }
      fds.push_back({w.fd, POLLIN, 0});
    }
    const MonoTime left = wake - clock.Now();
    if (left > kSpin) {
      // One wait for the timers and the descriptors, so that a request costs no
      // wake-up of its own. The kernel turns the relative wait into an absolute one
      // at once; what is lost is the few hundred nanoseconds since `left`.
      const timespec wait = ToTimespec(left);
      const int n = ppoll(fds.data(), fds.size(), &wait, nullptr);
      // Interrupted by a signal: loop round and look at `stop`.
      if (n < 0) continue;
      for (const pollfd& fd : fds)
        if (n > 0 && fd.revents != 0) scheduler.Readable(fd.fd);
    } else {
      while (clock.Now() < wake) {
      }
    }
    scheduler.FireDue();
  }
}

}  // namespace zr806
