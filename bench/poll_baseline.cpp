// The least a 1 ms poller can cost: the simulated board's status register read
// every millisecond on an absolute clock_nanosleep schedule, nothing else.
#include <time.h>

#include <csignal>
#include <cstdint>

#include "platform/monotonic.h"
#include "platform/sim/sim_board.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
}  // namespace

int main() {
  using namespace zr806;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  SteadyClock mono;
  SimBoard board(SimBoard::Source(TimeOfDay{13, 37, 10}, mono));
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  volatile std::int32_t sink = 0;
  while (!gStop) {
    next.tv_nsec += 1'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    sink = board.ReadRegister(0);
  }
  (void)sink;
  return 0;
}
