#pragma once
// What the benchmarks share: order statistics, a load on every other core, and
// child processes measured from outside.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zr806::bench {

struct Spread {
  std::size_t count = 0;
  double median = 0, p99 = 0, max = 0;
};
// Of the values as given (callers pass magnitudes where that is what they mean).
Spread SpreadOf(std::vector<double> values);

// Busy loops on every core but one, as separate processes, until destroyed.
class BusyLoad {
 public:
  BusyLoad();
  ~BusyLoad();
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  int processes() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

int OnlineCores();

// The value of a "Key:   123 kB" line of /proc/PID/status, in KiB; -1 when absent.
long StatusKiB(pid_t pid, const char* key);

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

}  // namespace zr806::bench
