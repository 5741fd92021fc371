// What running costs, measured from outside on the programs as built, each beside
// a minimal program of its kind.
//
// zr806_bench_run resources --zr806 PATH [--seconds D] [--early E]
//   Runs, side by side for D seconds: zr806 headless (no DISPLAY), zr806 with its
//   hidden window (when DISPLAY is set), the 1 ms poll baseline, a QtCore baseline
//   and a Qt Widgets baseline with a tray icon. CPU: user + system from wait4 per
//   minute of running, and per minute after E seconds (start-up left out); memory:
//   VmHWM, VmRSS after E seconds and at the end.
// zr806_bench_run startup --zr806 PATH [--runs N]
//   On DISPLAY, which must have a tray host: from exec to the program's icon shown
//   embedded in the tray, zr806 and the minimal Qt tray program taking turns.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"

namespace zr806::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// user + system time of a live process, from /proc/PID/stat.
double CpuSecondsSoFar(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::strtod(f.c_str(), nullptr);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A scratch directory for the programs' settings and the board file; removed at the end.
struct Scratch {
  Scratch() {
    char name[] = "/tmp/zr806-bench-XXXXXX";
    path = mkdtemp(name);
    std::ofstream(path + "/board.conf") << "board = simulated\nstart = 13:37:10\n";
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string path;
};

struct Child {
  Child(std::string n, std::string c) : name(std::move(n)), command(std::move(c)) {}
  std::string name;
  std::string command;
  pid_t pid = -1;
  double cpuEarly = 0;
  long rssEarly = -1, rssLate = -1, hwm = -1;
  Finished end;
};

int Resources(const std::string& zr806, int seconds, int early) {
  Scratch scratch;
  const std::string dir = OwnDirectory();
  const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  auto env = [&](const char* config) {
    const std::string home = scratch.path + "/" + config;
    std::filesystem::create_directories(home);
    return "env XDG_CONFIG_HOME=" + Quote(home) +
           " ZR806_BOARD_CONF=" + Quote(scratch.path + "/board.conf") + " ";
  };
  const std::string headless = "env -u DISPLAY -u WAYLAND_DISPLAY ";
  std::vector<Child> children = {
      {"zr806 headless", headless + env("headless") + Quote(zr806)},
      {"poll baseline", Quote(dir + "/zr806_bench_poll_baseline")},
      {"QtCore baseline", headless + env("qtcore") + Quote(dir + "/zr806_bench_qtcore_baseline")},
  };
  if (display) {
    children.push_back({"zr806 Qt", env("qt") + Quote(zr806)});
    children.push_back(
        {"Qt Widgets baseline", env("widgets") + Quote(dir + "/zr806_bench_qtwidgets_baseline")});
  }
  std::fprintf(stderr, "resources: %zu programs side by side for %d s%s\n", children.size(),
               seconds, display ? "" : " (no DISPLAY: no Qt window)");
  const auto start = Clock::now();
  for (Child& c : children)
    c.pid = Spawn(c.command + " >/dev/null 2>" +
                  Quote(scratch.path + "/" + std::to_string(&c - children.data()) + ".err"));
  std::this_thread::sleep_until(start + std::chrono::seconds(early));
  for (Child& c : children) {
    c.rssEarly = StatusKiB(c.pid, "VmRSS");
    c.cpuEarly = CpuSecondsSoFar(c.pid);
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const double ran = std::chrono::duration<double>(Clock::now() - start).count();
  for (Child& c : children) {
    c.rssLate = StatusKiB(c.pid, "VmRSS");
    c.hwm = StatusKiB(c.pid, "VmHWM");
    const double cpuLate = CpuSecondsSoFar(c.pid);
    c.cpuEarly = cpuLate - c.cpuEarly;  // now: CPU seconds after `early`
  }
  for (Child& c : children) c.end = Stop(c.pid);
  for (Child& c : children) {
    if (c.rssLate < 0) {
      std::ifstream err(scratch.path + "/" + std::to_string(&c - children.data()) + ".err");
      std::fprintf(stderr, "%s ended early:\n%s\n", c.name.c_str(),
                   std::string((std::istreambuf_iterator<char>(err)), {}).c_str());
    }
  }

  auto find = [&](const std::string& name) -> const Child* {
    for (const Child& c : children)
      if (c.name == name) return &c;
    return nullptr;
  };
  const Child* poll = find("poll baseline");
  const double perMinute = 60.0 / ran;
  const double steadyPerMinute = 60.0 / (ran - early);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };

  std::printf(
      "\nCPU, seconds per minute of running (%.0f s run; 'steady' leaves out the first %d s)\n",
      ran, early);
  std::printf("%-20s %10s %10s %12s %12s %6s\n", "program", "CPU s/min", "steady", "x baseline",
              "steady x", "goal");
  for (const Child& c : children) {
    const char* goal = c.name == "zr806 headless" ? "1.3" : c.name == "zr806 Qt" ? "2.0" : "";
    std::printf("%-20s %10.3f %10.3f %12.2f %12.2f %6s\n", c.name.c_str(),
                c.end.cpuSeconds * perMinute, c.cpuEarly * steadyPerMinute,
                ratio(c.end.cpuSeconds, poll->end.cpuSeconds), ratio(c.cpuEarly, poll->cpuEarly),
                goal);
  }

  std::printf("\nMemory, KiB (steady = VmRSS at the end; growth = VmRSS at the end less at %d s)\n",
              early);
  std::printf("%-20s %9s %9s %9s  %-20s %9s %9s %7s %7s\n", "program", "peak", "steady", "growth",
              "baseline", "peak", "steady", "peak x", "steady x");
  auto row = [&](const char* name, const char* base) {
    const Child* c = find(name);
    const Child* b = find(base);
    if (!c || !b) return;
    std::printf("%-20s %9ld %9ld %9ld  %-20s %9ld %9ld %7.2f %7.2f\n", name, c->hwm, c->rssLate,
                c->rssLate - c->rssEarly, base, b->hwm, b->rssLate,
                ratio(static_cast<double>(c->hwm), static_cast<double>(b->hwm)),
                ratio(static_cast<double>(c->rssLate), static_cast<double>(b->rssLate)));
  };
  row("zr806 headless", "QtCore baseline");
  row("zr806 Qt", "Qt Widgets baseline");
  std::printf("%-20s %9ld %9ld %9ld\n", "poll baseline", poll->hwm, poll->rssLate,
              poll->rssLate - poll->rssEarly);
  std::printf("goals: peak and steady <= 1.10 x baseline; growth <= 64 KiB over 10 minutes\n");
  return 0;
}

// Our program's windows, by _NET_WM_PID; the icon counts once a tray host has
// taken it in: shown, and its parent no longer the root window.
bool IconEmbedded(pid_t pid) {
  const std::string list =
      "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(list.c_str(), "r"), pclose);
  if (!p) return false;
  char line[64];
  std::vector<std::string> windows;
  while (std::fgets(line, sizeof line, p.get()))
    windows.emplace_back(line, std::strcspn(line, "\n"));
  for (const std::string& w : windows) {
    const std::string tree = "xwininfo -tree -id " + w + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> t(popen(tree.c_str(), "r"), pclose);
    if (!t) continue;
    while (std::fgets(line, sizeof line, t.get()))
      if (std::strstr(line, "Parent window id:") && !std::strstr(line, "(the root window)"))
        return true;
  }
  return false;
}

int Startup(const std::string& zr806, int runs) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "startup: needs DISPLAY with a tray host\n");
    return 2;
  }
  Scratch scratch;
  const std::string dir = OwnDirectory();
  const std::string env = "env XDG_CONFIG_HOME=" + Quote(scratch.path) +
                          " ZR806_BOARD_CONF=" + Quote(scratch.path + "/board.conf") + " ";
  struct Program {
    const char* name;
    std::string command;
    std::vector<double> ms;
  } programs[] = {{"zr806", env + Quote(zr806), {}},
                  {"Qt tray baseline", env + Quote(dir + "/zr806_bench_qtwidgets_baseline"), {}}};
  std::fprintf(stderr, "startup: %d runs each\n", runs);
  for (int r = 0; r < runs + 1; ++r) {
    for (Program& p : programs) {
      const auto t0 = Clock::now();
      const pid_t pid = Spawn(p.command + " >/dev/null 2>&1");
      bool seen = false;
      while (Clock::now() - t0 < 20s && !(seen = IconEmbedded(pid)))
        std::this_thread::sleep_for(1ms);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      Stop(pid);
      if (!seen) {
        std::fprintf(stderr, "%s: no icon in the tray within 20 s\n", p.name);
        continue;
      }
      if (r > 0) p.ms.push_back(ms);       // the first run of each warms the caches
      std::this_thread::sleep_for(300ms);  // the tray host settles
    }
  }
  std::printf(
      "\nStart-up, exec to the icon embedded in the tray, ms (%d runs each, after one warm-up)\n",
      runs);
  std::printf("%-18s %8s %8s %8s %10s %6s\n", "program", "median", "min", "max", "x baseline",
              "goal");
  const Spread base = SpreadOf(programs[1].ms);
  for (Program& p : programs) {
    const Spread s = SpreadOf(p.ms);
    double lo = 0;
    if (!p.ms.empty()) lo = *std::min_element(p.ms.begin(), p.ms.end());
    std::printf("%-18s %8.1f %8.1f %8.1f %10.2f %6s\n", p.name, s.median, lo, s.max,
                base.median > 0 ? s.median / base.median : 0.0, &p == programs ? "1.2" : "");
  }
  std::printf(
      "(each figure includes polling for the icon: xdotool and xwininfo, a few ms a round)\n");
  return 0;
}

}  // namespace
}  // namespace zr806::bench

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::string zr806;
  int seconds = 600, early = 60, runs = 10;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--zr806"))
      zr806 = argv[i + 1];
    else if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--early"))
      early = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs"))
      runs = std::atoi(argv[i + 1]);
  }
  if (zr806.empty() || (what != "resources" && what != "startup")) {
    std::fprintf(stderr,
                 "usage: %s resources --zr806 PATH [--seconds D] [--early E]\n"
                 "       %s startup --zr806 PATH [--runs N]\n",
                 argv[0], argv[0]);
    return 2;
  }
  if (early >= seconds) early = seconds / 2;
  return what == "resources" ? zr806::bench::Resources(zr806, seconds, early)
                             : zr806::bench::Startup(zr806, runs);
}
