// How late a sleeping thread wakes: an absolute clock_nanosleep on CLOCK_MONOTONIC
// of 1, 5, 20, 150 and 800 ms, and the lateness of the wake-up past the instant
// asked for. Idle; with a busy loop on every core; the same at SCHED_FIFO 1; and
// idle with the timer slack at its least (1 ns). The steal time the hypervisor
// took from this process's cores in each run is read from /proc/stat. What a loop
// that sleeps between frames must allow for when it opens a window ahead of an
// edge.
//
// zr806_bench_wakeup [--seconds S]   (S per condition, shared among the sleeps)
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"

namespace zr806::bench {
namespace {

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Steal and all ticks summed over the cores this process may run on.
struct Ticks {
  unsigned long long steal = 0, all = 0;
};
Ticks CpuTicks() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  std::istringstream in(ReadFile("/proc/stat"));
  std::string line;
  Ticks t;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] == ' ') continue;
    const int cpu = std::atoi(line.c_str() + 3);
    if (!CPU_ISSET(cpu, &mine)) continue;
    std::istringstream f(line.substr(line.find(' ')));
    unsigned long long v[8] = {};
    for (auto& x : v) f >> x;
    for (const auto x : v) t.all += x;
    t.steal += v[7];
  }
  return t;
}

struct Condition {
  const char* name;
  bool busy = false;
  int fifo = 0;
  bool leastSlack = false;
};

void Run(const Condition& c, double seconds) {
  std::optional<BusyLoad> load;
  if (c.busy) load.emplace();
  const long slackBefore = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (c.leastSlack) prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  sched_param before{};
  const int policyBefore = sched_getscheduler(0);
  sched_getparam(0, &before);
  if (c.fifo > 0) {
    const sched_param p{c.fifo};
    if (sched_setscheduler(0, SCHED_FIFO, &p) != 0)
      std::fprintf(stderr, "SCHED_FIFO refused: %s\n", std::strerror(errno));
  }
  const Ticks t0 = CpuTicks();
  const long slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  for (const int ms : {1, 5, 20, 150, 800}) {
    // Each sleep gets a fifth of the time, at least 5 sleeps.
    const int n = std::max(5, static_cast<int>(seconds * 1000 / 5 / ms));
    std::vector<double> late;
    late.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const std::int64_t at = NowNs() + std::int64_t{ms} * 1'000'000;
      const timespec ts{static_cast<time_t>(at / 1'000'000'000),
                        static_cast<long>(at % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
      }
      late.push_back(static_cast<double>(NowNs() - at) / 1000.0);
    }
    const Spread s = SpreadOf(late);
    char p99[16] = "-";
    if (s.count >= kSetsForP99 / 3) std::snprintf(p99, sizeof p99, "%.0f", s.p99);
    char p90[16];
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    std::snprintf(p90, sizeof p90, "%.0f", sorted[sorted.size() * 9 / 10]);
    std::printf("%-14s %6d %5zu  %8.0f %8s %8s %8.0f  %6ld\n", c.name, ms, s.count, s.median, p90,
                p99, s.max, slack);
    std::fflush(stdout);
  }
  const Ticks t1 = CpuTicks();
  const double steal =
      t1.all > t0.all ? 100.0 * static_cast<double>(t1.steal - t0.steal) / (t1.all - t0.all) : 0;
  std::printf(
      "%-14s steal %.2f %% of these cores' time%s\n", c.name, steal,
      load ? (", busy " + std::to_string(load->BusyCores()).substr(0, 4) + " cores").c_str() : "");
  if (c.fifo > 0) sched_setscheduler(0, policyBefore, &before);
  prctl(PR_SET_TIMERSLACK, slackBefore, 0, 0, 0);
}

}  // namespace
}  // namespace zr806::bench

int main(int argc, char** argv) {
  using namespace zr806::bench;
  double seconds = 40;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
  std::printf(
      "Wake-up lateness, us: an absolute clock_nanosleep of the given length, and how late it "
      "returned (%d cores, %.0f s per condition)\n",
      OnlineCores(), seconds);
  std::printf("%-14s %6s %5s  %8s %8s %8s %8s  %6s\n", "condition", "ms", "n", "median", "p90",
              "p99", "max", "slack");
  for (const Condition& c : {Condition{"idle"}, Condition{"idle slack 1ns", false, 0, true},
                             Condition{"busy", true}, Condition{"busy fifo 1", true, 1}})
    Run(c, seconds);
  return 0;
}
