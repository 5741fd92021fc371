#include "backends/console/console_loop.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <vector>

namespace zr806 {

namespace {
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop.store(true); }
constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

const std::atomic<bool>& StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep must end early
  for (const int sig : kStops) sigaction(sig, &action, nullptr);
  return gStop;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStops) sigaddset(&set, sig);
  return set;
}

void RunConsoleLoop(TimerScheduler& scheduler, const std::atomic<bool>& stop) {
  constexpr MonoTime kIdle = std::chrono::milliseconds(100);
  // A wait this short is spun, not slept: a sleeping vCPU wakes tens of
  // microseconds late, longer than the wait. A spin lasts no longer than this.
  constexpr MonoTime kSpin = std::chrono::microseconds(50);
  const MonotonicClock& clock = scheduler.clock();
  // Kept between rounds: the loop may go round every millisecond.
  std::vector<pollfd> fds;
  // The stop signals are let in only inside the wait: one that comes after the
  // look at `stop` is then pending there and ends the wait at once, rather than
  // at the next wake. The calls the handlers make retry on EINTR or are bounded.
  const sigset_t stops = StopSignals();
  sigset_t outside, inside;
  pthread_sigmask(SIG_BLOCK, &stops, &outside);
  inside = outside;
  for (const int sig : kStops) sigdelset(&inside, sig);
  constexpr timespec kNoWait{};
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
      const int n = ppoll(fds.data(), fds.size(), &wait, &inside);
      // Interrupted by a signal: loop round and look at `stop`.
      if (n < 0) continue;
      for (const pollfd& fd : fds)
        if (n > 0 && fd.revents != 0) scheduler.Readable(fd.fd);
    } else {
      while (clock.Now() < wake) {
      }
      scheduler.FireDue();
      // A loop that is behind may spin round after round and never wait: let a
      // pending stop in. One on time waits within a dense stretch's few ms.
      if (left <= MonoTime{}) ppoll(nullptr, 0, &kNoWait, &inside);
      continue;
    }
    scheduler.FireDue();
  }
  pthread_sigmask(SIG_SETMASK, &outside, nullptr);
}

}  // namespace zr806
