#include "bench/bench_common.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace zr806::bench {

Spread SpreadOf(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto rank = [&](double q) {  // nearest rank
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
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

BusyLoad::BusyLoad() {
  for (int i = 1; i < OnlineCores(); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Ordinary load, whatever priority the measured program was given.
      const sched_param ordinary{};
      sched_setscheduler(0, SCHED_OTHER, &ordinary);
      volatile std::uint64_t n = 0;
      for (;;) n = n + 1;
    }
    if (pid > 0) pids_.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all spinning
}

BusyLoad::~BusyLoad() {
  for (const pid_t pid : pids_) kill(pid, SIGKILL);
  for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

long StatusKiB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

pid_t Spawn(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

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
  std::string p(path, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

}  // namespace zr806::bench
