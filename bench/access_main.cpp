// What the access service costs now that it reads the board itself: its CPU
// while it polls every millisecond with no member, beside the bare 1 ms poller;
// then the programs on the service, which poll nothing, beside a minimal Qt tray
// program woken once a second (CPU, and wakeups: all their threads' context
// switches), and against the same program on the in-process simulated board.
//
// zr806_bench_access [--seconds S] [--zr806 PATH]   (zr806-access beside zr806)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_common.h"

namespace zr806::bench {
namespace {

using namespace std::chrono_literals;

struct Cost {
  double cpu = 0;      // seconds over the run
  double wakeups = 0;  // a second
};

// What `pid` costs over `seconds`, after a settling second or three.
Cost Measure(pid_t pid, int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double c0 = CpuSecondsSoFar(pid);
  const long long w0 = Wakeups(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return {CpuSecondsSoFar(pid) - c0, static_cast<double>(Wakeups(pid) - w0) / seconds};
}

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before a caller hands the path to a new process.
std::string Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

pid_t StartService(const std::string& service, const std::string& dir, const std::string& sock) {
  const std::string conf = Write(dir + "/access.conf", "board = simulated\n");
  const pid_t pid = Spawn("'" + service + "' --config '" + conf + "' --socket '" + sock +
                          "' --group " + std::to_string(getgid()) + " >/dev/null");
  // Waits for the socket file to appear, at most 500 steps of 10 ms, about 5 s. The pid is
  // returned either way, so a service that did not come up shows only in what the caller does
  // next.
  for (int i = 0; i < 500 && ::access(sock.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(10ms);
  return pid;
}

// The program on `board` ("service": on zr806-access at `sock`), headless or not.
pid_t StartProgram(const std::string& zr806, const std::string& dir, const std::string& board,
                   const std::string& sock, bool desktop) {
  const std::string conf =
      Write(dir + "/board.conf", board == "service" ? "board = service\nsocket = " + sock + "\n"
                                                    : "board = simulated\n");
  const std::string env = std::string(desktop ? "env " : "env -u DISPLAY -u WAYLAND_DISPLAY ") +
                          "ZR806_BOARD_CONF='" + conf + "' XDG_CONFIG_HOME='" + dir + "' ";
  return Spawn(env + "'" + zr806 + "' >/dev/null 2>>'" + dir + "/program.err'");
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

  const std::string own = OwnDirectory();

  // The service alone, polling, beside the bare poller.
  pid_t svc = StartService(service, dir, sock);
  const Cost alone = Measure(svc, seconds);
  Stop(svc);
  const pid_t bare = Spawn("'" + own + "/zr806_bench_poll_baseline' 2>/dev/null");
  const Cost poller = Measure(bare, seconds);
  Stop(bare);
  std::printf("Access service, %d s each (figures from runs beside other work):\n", seconds);
  std::printf("  %-44s %8.3f s CPU  %7.0f wakeups/s\n", "zr806-access polling, no member",
              alone.cpu, alone.wakeups);
  std::printf("  %-44s %8.3f s CPU  %7.0f wakeups/s\n", "bare 1 ms poller (baseline)", poller.cpu,
              poller.wakeups);
  std::printf("  service / bare: %.2fx   (goal <= 0.2x, <= 50 wakeups/s)\n",
              poller.cpu > 0 ? alone.cpu / poller.cpu : 0.0);

  const bool display = std::getenv("DISPLAY") != nullptr;
  Cost tray;
  if (display) {
    const pid_t base =
        Spawn("'" + own + "/zr806_bench_qtwidgets_baseline' --interval 1000 2>/dev/null");
    tray = Measure(base, seconds);
    Stop(base);
    std::printf("  %-44s %8.3f s CPU  %7.1f wakeups/s\n", "Qt tray woken once a second (baseline)",
                tray.cpu, tray.wakeups);
  }
  for (bool desktop : {false, true}) {
    if (desktop && !display) break;
    const pid_t direct = StartProgram(zr806, dir, "simulated", sock, desktop);
    const Cost own1 = Measure(direct, seconds);
    Stop(direct);
    svc = StartService(service, dir, sock);
    const pid_t member = StartProgram(zr806, dir, "service", sock, desktop);
    const Cost on = Measure(member, seconds);
    Stop(member);
    Stop(svc);
    std::printf(
        "  %-9s program on its own board: %.3f s CPU, %.0f wakeups/s; on the service: "
        "%.3f s CPU, %.1f wakeups/s\n",
        desktop ? "desktop" : "headless", own1.cpu, own1.wakeups, on.cpu, on.wakeups);
    if (desktop)
      std::printf(
          "  desktop on the service less the tray baseline: %+.3f s CPU a minute "
          "(goal <= +0.05), %+.1f wakeups/s (goal <= 5)\n",
          (on.cpu - tray.cpu) * 60.0 / seconds, on.wakeups - tray.wakeups);
  }
  if (std::getenv("ZR806_BENCH_KEEP"))
    std::printf("  kept %s\n", dir.c_str());
  else
    std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
