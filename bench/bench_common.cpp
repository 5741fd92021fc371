/*
 * Starts, loads, measures and stops the processes a benchmark compares, and reduces samples to a
 * median, a p99 and a maximum. CPU time and context switches come from /proc as totals since a
 * process began, so a caller reads them twice and subtracts. Those readings must come before Stop,
 * which reaps the process and returns its CPU time from the kernel's own accounting. A /proc file
 * that cannot be read counts as zero, not as an error.
 */
#include "bench/bench_common.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace zr806::bench {

Spread SpreadOf(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto rank = [&](double q) {  // nearest rank
    // Ranks count from 1: for 250 values, 0.99 * 250 = 247.5 rounds up to rank 248, which is index
    // 247.
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(i, 1, values.size()) - 1];
  };
  s.median = values.size() % 2 ? values[values.size() / 2]
                               : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  s.p99 = rank(0.99);
  s.max = values.back();
  return s;
}

int OnlineCores() {
  cpu_set_t set;
  // The affinity mask counts only the cores this process may run on, so under taskset the load
  // matches those cores.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

BusyLoad::BusyLoad() : started_(std::chrono::steady_clock::now()) {
  for (int i = 0; i < OnlineCores(); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Ordinary load, whatever priority the measured program is given: never
      // niced below it, never above the ordinary.
      const sched_param ordinary{};
      sched_setscheduler(0, SCHED_OTHER, &ordinary);
      if (getpriority(PRIO_PROCESS, 0) > 0) setpriority(PRIO_PROCESS, 0, 0);
      // Volatile keeps the compiler from dropping the loop; the child never leaves it and ends
      // only by a signal.
      volatile std::uint64_t n = 0;
      for (;;) n = n + 1;
    }
    if (pid > 0) pids_.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all spinning
}

BusyLoad::~BusyLoad() {
  // All are killed before the first wait, so none spins on while another is reaped.
  for (const pid_t pid : pids_) kill(pid, SIGKILL);
  for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

// Average since construction, valid while the children live: 40 s of CPU over 10 s of wall time
// gives 4.0.
double BusyLoad::BusyCores() const {
  double cpu = 0;
  for (const pid_t pid : pids_) cpu += CpuSecondsSoFar(pid);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return wall > 0 ? cpu / wall : 0;
}

double CpuSecondsSoFar(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name in parentheses may itself hold spaces or parentheses, so fields are counted
  // from the last one. Two characters on is field 3; 14 and 15 are user and system ticks.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::strtod(f.c_str(), nullptr);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The key must start the line and be followed by a colon, so "voluntary_ctxt_switches" does not
// match the "nonvoluntary" line. Returns -1 if the key or file is missing.
long KiBField(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

pid_t Spawn(const Command& command) {
  // Built before the fork; the pointers borrow the strings of `command`, which the child's copy of
  // memory keeps until execv.
  std::vector<char*> argv;
  for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Unset runs first, so a name in both lists ends up set.
    for (const std::string& name : command.unset) unsetenv(name.c_str());
    for (const std::string& pair : command.set) putenv(const_cast<char*>(pair.c_str()));
    const int out = open(command.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      // The duplicates do not inherit O_CLOEXEC, so they outlive execv while `out` itself closes.
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    // _exit, so that the child does not flush stdio buffers copied from the parent.
    _exit(127);
  }
  return pid;
}

pid_t Spawn(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    // With exec the shell becomes the program, so the returned pid is the one to measure and
    // signal.
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// `pid` must be a child of this process. SIGTERM comes first, then SIGKILL once `grace` has
// passed; wait4 reaps it and fills in its usage.
Finished Stop(pid_t pid, std::chrono::milliseconds grace) {
  kill(pid, SIGTERM);
  Finished f;
  rusage usage{};
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const pid_t got = wait4(pid, &f.status, WNOHANG, &usage);
    if (got == pid) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      wait4(pid, &f.status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  f.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return f;
}

std::string OwnDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the length comes from its result.
  std::string p(path, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

namespace {
long long Switches(const std::string& status) {
  // A missing field reads as -1, which would otherwise lower the sum.
  return std::max(KiBField(status, "voluntary_ctxt_switches"), 0L) +
         std::max(KiBField(status, "nonvoluntary_ctxt_switches"), 0L);
}
}  // namespace

long long ThreadSwitches(pid_t tid) {
  return Switches("/proc/self/task/" + std::to_string(tid) + "/status");
}

// Sums the threads alive now: one that ends between two readings takes its count with it. If the
// process is gone, the result is 0.
long long Wakeups(pid_t pid) {
  long long n = 0;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    n += Switches(task.path().string() + "/status");
  return n;
}

}  // namespace zr806::bench
