// What the access service costs: the round trip of one register read through
// zr806-access (a process of its own, on the simulated board) at the panel's
// pace of one read a millisecond, and the CPU per read summed over the client and
// the service, beside a bare socket-pair ping to a forked echo process at the same
// pace. Then the headless (and, with a display, the desktop) program on the
// service against the same program on the in-process simulated board.
//
// zr806_bench_access [--seconds S] [--zr806 PATH]   (zr806-access beside zr806)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/console/stderr_notices.h"
#include "backends/service/service_link.h"
#include "bench/bench_common.h"

namespace zr806::bench {
namespace {

using namespace std::chrono_literals;

double CpuOfSelf() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void SleepUntil(timespec& at) {
  at.tv_nsec += 1'000'000;
  if (at.tv_nsec >= 1'000'000'000) {
    at.tv_nsec -= 1'000'000'000;
    ++at.tv_sec;
  }
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

struct Paced {
  Spread roundTripUs;
  double cpuUsPerCall = 0;
};

// `call` once a millisecond for `seconds`; `other` is the serving process.
template <class Call>
Paced RunPaced(int seconds, pid_t other, Call call) {
  std::vector<double> rtt;
  rtt.reserve(static_cast<std::size_t>(seconds) * 1000);
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  const double cpu0 = CpuOfSelf(), other0 = CpuSecondsSoFar(other);
  for (int i = 0; i < seconds * 1000; ++i) {
    SleepUntil(at);
    const auto t0 = std::chrono::steady_clock::now();
    call();
    rtt.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double cpu = CpuOfSelf() - cpu0 + CpuSecondsSoFar(other) - other0;
  return {SpreadOf(rtt), cpu * 1e6 / static_cast<double>(rtt.size())};
}

Paced BarePing(int seconds) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
  const pid_t echo = fork();
  if (echo == 0) {
    close(pair[0]);
    char byte[8];
    for (ssize_t n; (n = recv(pair[1], byte, sizeof byte, 0)) > 0;) send(pair[1], byte, n, 0);
    _exit(0);
  }
  close(pair[1]);
  const Paced p = RunPaced(seconds, echo, [&] {
    char byte[8] = {3};
    send(pair[0], byte, 6, 0);
    recv(pair[0], byte, sizeof byte, 0);
  });
  close(pair[0]);
  waitpid(echo, nullptr, 0);
  return p;
}

std::string Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

pid_t StartService(const std::string& service, const std::string& dir, const std::string& sock) {
  const std::string conf = Write(dir + "/access.conf", "board = simulated\n");
  const pid_t pid = Spawn("'" + service + "' --config '" + conf + "' --socket '" + sock +
                          "' --group " + std::to_string(getgid()) + " >/dev/null");
  for (int i = 0; i < 500 && ::access(sock.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(10ms);
  return pid;
}

// CPU seconds of the program over `seconds` (and of the service it used).
struct ProgramRun {
  double program = 0, service = 0;
};
ProgramRun RunProgram(const std::string& zr806, const std::string& dir, const std::string& board,
                      const std::string& service, bool desktop, int seconds) {
  const std::string sock = dir + "/prog.sock";
  pid_t svc = 0;
  if (!service.empty()) svc = StartService(service, dir, sock);
  const std::string conf =
      Write(dir + "/board.conf", board == "service" ? "board = service\nsocket = " + sock + "\n"
                                                    : "board = simulated\n");
  const std::string env = std::string(desktop ? "env " : "env -u DISPLAY -u WAYLAND_DISPLAY ") +
                          "ZR806_BOARD_CONF='" + conf + "' XDG_CONFIG_HOME='" + dir + "' ";
  const pid_t prog = Spawn(env + "'" + zr806 + "' >/dev/null 2>>'" + dir + "/program.err'");
  std::this_thread::sleep_for(3s);  // start-up is not the steady cost
  const double p0 = CpuSecondsSoFar(prog), s0 = svc ? CpuSecondsSoFar(svc) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ProgramRun run{CpuSecondsSoFar(prog) - p0, svc ? CpuSecondsSoFar(svc) - s0 : 0};
  Stop(prog);
  if (svc) Stop(svc);
  return run;
}

}  // namespace
}  // namespace zr806::bench

int main(int argc, char** argv) {
  using namespace zr806;
  using namespace zr806::bench;
  int seconds = 20;
  std::string zr806 = OwnDirectory() + "/../zr806";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--zr806") && i + 1 < argc)
      zr806 = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--zr806 PATH]\n", argv[0]);
      return 2;
    }
  }
  const std::string service = zr806.substr(0, zr806.rfind('/') + 1) + "zr806-access";
  char dirTemplate[] = "/tmp/zr806-bench-access-XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  const std::string sock = dir + "/access.sock";

  const pid_t svc = StartService(service, dir, sock);
  SteadyClock mono;
  StderrNotices notices;
  auto link = std::make_shared<ServiceLink>(sock, mono, notices);
  ServiceBoard board(link);
  board.BoardOpen();
  int failures = 0;
  const Paced read = RunPaced(seconds, svc, [&] {
    try {
      board.ReadRegister(0);
    } catch (const std::exception&) {
      ++failures;
    }
  });
  board.BoardClose();
  Stop(svc);
  const Paced bare = BarePing(seconds);

  std::printf("Access service, %d s at one call a millisecond:\n", seconds);
  std::printf("  %-34s %9s %9s %9s %12s\n", "", "rtt med", "rtt p99", "rtt max", "CPU/call");
  std::printf("  %-34s %7.1f us %7.1f us %7.1f us %9.1f us   (goal <= 17 us)\n",
              "read through zr806-access", read.roundTripUs.median, read.roundTripUs.p99,
              read.roundTripUs.max, read.cpuUsPerCall);
  std::printf("  %-34s %7.1f us %7.1f us %7.1f us %9.1f us\n", "bare socket-pair ping (baseline)",
              bare.roundTripUs.median, bare.roundTripUs.p99, bare.roundTripUs.max,
              bare.cpuUsPerCall);
  if (failures) std::printf("  %d reads failed (past the deadline)\n", failures);

  const bool display = std::getenv("DISPLAY") != nullptr;
  for (bool desktop : {false, true}) {
    if (desktop && !display) break;
    const ProgramRun alone = RunProgram(zr806, dir, "simulated", "", desktop, seconds);
    const ProgramRun on = RunProgram(zr806, dir, "service", service, desktop, seconds);
    const double polls = seconds * 1000.0;  // about one status read a millisecond
    std::printf("  %-9s program: %.3f s CPU alone, %.3f + %.3f s on the service: +%.1f us a poll\n",
                desktop ? "desktop" : "headless", alone.program, on.program, on.service,
                (on.program + on.service - alone.program) * 1e6 / polls);
  }
  if (std::getenv("ZR806_BENCH_KEEP"))
    std::printf("  kept %s\n", dir.c_str());
  else
    std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
