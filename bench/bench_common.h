#pragma once
// What the benchmarks share: order statistics, a load on every core, and child
// processes started and measured from outside.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zr806::bench {

// A p99 is only worth the name with this many values or more.
inline constexpr std::size_t kSetsForP99 = 300;

struct Spread {
  std::size_t count = 0;
  double median = 0, p99 = 0, max = 0;
};
// Of the values as given (callers pass magnitudes where that is what they mean).
Spread SpreadOf(std::vector<double> values);

int OnlineCores();

// Busy loops on every core this process may run on, as separate processes at
// ordinary priority (SCHED_OTHER, nice 0 where allowed, else this process's own),
// until destroyed.
class BusyLoad {
 public:
  BusyLoad();
  ~BusyLoad();
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  int processes() const { return static_cast<int>(pids_.size()); }
  // Cores the loops kept busy on average since they started: what the load was.
  double BusyCores() const;

 private:
  std::vector<pid_t> pids_;
  std::chrono::steady_clock::time_point started_;
};

// user + system time of a live process so far, from /proc/PID/stat.
double CpuSecondsSoFar(pid_t pid);

// The value of a "Key:   123 kB" line of a /proc file, in KiB; -1 when absent.
long KiBField(const std::string& path, const char* key);
inline long StatusKiB(pid_t pid, const char* key) {
  return KiBField("/proc/" + std::to_string(pid) + "/status", key);
}
// Proportional set size: shared pages split among the processes that map them.
inline long PssKiB(pid_t pid) {
  return KiBField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
}

// Context switches so far, as powertop counts wake-ups: of one thread of this
// process, or of every thread of `pid`.
long long ThreadSwitches(pid_t tid);
long long Wakeups(pid_t pid);

// A program started directly (no shell between), with changes to the environment.
struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> set;      // "NAME=value"
  std::vector<std::string> unset;    // "NAME"
  std::string output = "/dev/null";  // stdout and stderr
};
pid_t Spawn(const Command& command);
// A command run through /bin/sh (exec'd, so the pid is the command's).
pid_t Spawn(const std::string& command);

struct Finished {
  double cpuSeconds = 0;  // user + system, from wait4
  int status = 0;
};
// SIGTERM, then SIGKILL after `grace`; reaps the child.
Finished Stop(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

// The directory this program lives in (where its sibling programs are).
std::string OwnDirectory();

std::string ReadFile(const std::string& path);

}  // namespace zr806::bench
