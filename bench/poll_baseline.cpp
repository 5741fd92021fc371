// The least a 1 ms poller can cost: the simulated board's status register read
// every millisecond on an absolute clock_nanosleep schedule, nothing else. Says
// how many polls a second it made when it ends.
#include <time.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "backends/sim/sim_board.h"
#include "platform/monotonic.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
}  // namespace

int main() {
  using namespace zr806;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  SteadyClock mono;
  // Each read costs what a one-byte pread of /dev/port does, as zr806's board's.
  SimBoard board(SimBoard::Source(TimeOfDay{13, 37, 10}, mono),
                 {false, std::nullopt, std::chrono::nanoseconds(800)});
  const MonoTime began = mono.Now();
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  volatile std::int32_t sink = 0;
  std::uint64_t polls = 0;
  while (!gStop) {
    next.tv_nsec += 1'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    sink = board.ReadRegister(0);
    ++polls;
  }
  (void)sink;
  const double ran = std::chrono::duration<double>(mono.Now() - began).count();
  std::fprintf(stderr, "polls/s %.1f\n", ran > 0 ? static_cast<double>(polls) / ran : 0.0);
  return 0;
}
