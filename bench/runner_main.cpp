// What running costs, measured from outside on the programs as built, each beside
// a minimal program of its kind.
//
// zr806_bench_run resources --zr806 PATH [--seconds D] [--early E]
//   Runs, side by side for D seconds: zr806 headless (no DISPLAY), zr806 with its
//   hidden window (when DISPLAY is set), the 1 ms poll baseline, a QtCore baseline
//   and a Qt tray baseline. CPU: user + system per minute of running, in all and
//   after E seconds (start-up left out); memory at the end: VmRSS, its anonymous
//   part, PSS, VmHWM, and VmRSS growth after E seconds.
// zr806_bench_run startup --zr806 PATH [--runs N]
//   With DISPLAY (which must have an XEmbed tray host): from exec to the moment the
//   tray takes the icon in (its ReparentNotify out of the root window), zr806 and
//   the Qt tray baseline taking turns. Then, with no display: from exec to the
//   first poll of the running loop (the first read of the board's status after
//   its release at start-up, seen by inotify on a stand-in for /dev/port), zr806
//   and the QtCore baseline taking turns.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#ifdef ZR806_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace zr806::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A scratch directory for the programs' settings and board files; removed at the end.
struct Scratch {
  Scratch() {
    char name[] = "/tmp/zr806-bench-XXXXXX";
    path = mkdtemp(name);
    // 10 ppm fast, as a real board is a little off the PC's clock.
    std::ofstream(path + "/board.conf") << "board = simulated\nstart = 13:37:10\nppm = 10\n";
    std::ofstream(path + "/every-ms.conf")
        << "board = simulated\nstart = 13:37:10\nppm = 10\npolling = every-ms\n";
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string Home(const std::string& name) const {
    std::filesystem::create_directories(path + "/" + name);
    return "XDG_CONFIG_HOME=" + path + "/" + name;
  }
  // A desktop session's runtime folder of its own (no bus socket in it).
  std::string Runtime(const std::string& name) const {
    const std::string dir = path + "/run-" + name;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return "XDG_RUNTIME_DIR=" + dir;
  }
  std::string path;
};

struct Child {
  Child(std::string n, Command c) : name(std::move(n)), command(std::move(c)) {}
  std::string name;
  Command command;
  pid_t pid = -1;
  double cpuSteady = 0;
  double wakesSteady = 0;  // context switches of all its threads, after the early part
  long rssEarly = -1, rss = -1, anon = -1, pss = -1, hwm = -1;
  Finished end;
  std::string said;  // its stderr
};

double PollsPerSecond(const std::string& said) {
  const auto at = said.rfind("polls/s ");
  return at == std::string::npos ? 0 : std::strtod(said.c_str() + at + 8, nullptr);
}

int Resources(const std::string& zr806, int seconds, int early) {
  Scratch scratch;
  const std::string dir = OwnDirectory();
  const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  const std::string conf = "ZR806_BOARD_CONF=" + scratch.path + "/board.conf";
  const std::vector<std::string> headless = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<Child> children;
  children.push_back({"zr806 headless", {{zr806}, {scratch.Home("headless"), conf}, headless}});
  children.push_back(
      {"zr806 every-ms",
       {{zr806},
        {scratch.Home("every-ms"), "ZR806_BOARD_CONF=" + scratch.path + "/every-ms.conf"},
        headless}});
  children.push_back({"poll baseline", {{dir + "/zr806_bench_poll_baseline"}, {}, headless}});
  children.push_back(
      {"QtCore baseline",
       {{dir + "/zr806_bench_qtcore_baseline"}, {scratch.Home("qtcore")}, headless}});
  if (display) {
    // As on a desktop with a notification service (the bench's bus, when it gave
    // one): the start-up notice goes there. Without one it is drawn in a balloon.
    children.push_back(
        {"zr806 Qt", {{zr806}, {scratch.Home("qt"), scratch.Runtime("qt"), conf}, {}}});
    children.push_back({"Qt tray baseline",
                        {{dir + "/zr806_bench_qtwidgets_baseline"},
                         {scratch.Home("tray"), scratch.Runtime("tray")},
                         {}}});
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus)
      children.push_back({"zr806 Qt balloon",
                          {{zr806},
                           {scratch.Home("balloon"), scratch.Runtime("balloon"), conf},
                           {"DBUS_SESSION_BUS_ADDRESS"}}});
  }
  for (std::size_t i = 0; i < children.size(); ++i)
    children[i].command.output = scratch.path + "/" + std::to_string(i) + ".err";
  std::fprintf(stderr, "resources: %zu programs side by side for %d s%s\n", children.size(),
               seconds, display ? "" : " (no DISPLAY: no Qt window)");
  const auto start = Clock::now();
  for (Child& c : children) c.pid = Spawn(c.command);
  std::this_thread::sleep_until(start + std::chrono::seconds(early));
  for (Child& c : children) {
    c.rssEarly = StatusKiB(c.pid, "VmRSS");
    c.cpuSteady = CpuSecondsSoFar(c.pid);
    c.wakesSteady = Wakeups(c.pid);
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const double ran = std::chrono::duration<double>(Clock::now() - start).count();
  for (Child& c : children) {
    c.rss = StatusKiB(c.pid, "VmRSS");
    c.anon = StatusKiB(c.pid, "RssAnon");
    c.hwm = StatusKiB(c.pid, "VmHWM");
    c.pss = PssKiB(c.pid);
    c.cpuSteady = CpuSecondsSoFar(c.pid) - c.cpuSteady;
    c.wakesSteady = Wakeups(c.pid) - c.wakesSteady;
  }
  for (Child& c : children) c.end = Stop(c.pid);
  for (Child& c : children) {
    c.said = ReadFile(c.command.output);
    if (c.rss < 0) std::fprintf(stderr, "%s ended early:\n%s\n", c.name.c_str(), c.said.c_str());
  }

  auto find = [&](const std::string& name) -> const Child* {
    for (const Child& c : children)
      if (c.name == name) return &c;
    return nullptr;
  };
  const double perMinute = 60.0 / ran;
  const double steadyPerMinute = 60.0 / (ran - early);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };

  std::printf(
      "\nCPU, seconds per minute of running, side by side (%.0f s; 'steady' leaves out the "
      "first %d s)\n",
      ran, early);
  std::printf("%-16s %7s %7s %7s  %-16s %7s %7s %7s  %7s %8s  %-14s %s\n", "program", "CPU",
              "steady", "wake/s", "baseline", "CPU", "steady", "wake/s", "ratio", "diff",
              "goal (steady)", "");
  const double steadySeconds = ran - early;
  // Polling where the board's edge will be: headless at most 0.2 x the bare 1 ms
  // poller, the desktop 0.3 x the Qt tray program, each at most 50 wake-ups a
  // second; polling every millisecond as before, 1.1 x the poller.
  auto cpuRow = [&](const char* name, const char* base, double goal, bool wakeGoal) {
    const Child* c = find(name);
    const Child* b = find(base);
    if (!c || !b) return;
    const double mine = c->cpuSteady * steadyPerMinute, theirs = b->cpuSteady * steadyPerMinute;
    const double wakes = c->wakesSteady / steadySeconds;
    const bool met = ratio(mine, theirs) <= goal && (!wakeGoal || wakes <= 50);
    char g[32];
    std::snprintf(g, sizeof g, "<= %.2fx%s", goal, wakeGoal ? ", 50/s" : "");
    std::printf("%-16s %7.3f %7.3f %7.1f  %-16s %7.3f %7.3f %7.1f  %6.2fx %+8.3f  %-14s %s\n", name,
                c->end.cpuSeconds * perMinute, mine, wakes, base, b->end.cpuSeconds * perMinute,
                theirs, b->wakesSteady / steadySeconds, ratio(mine, theirs), mine - theirs, g,
                met ? "met" : "MISSED");
  };
  cpuRow("zr806 headless", "poll baseline", 0.2, true);
  cpuRow("zr806 every-ms", "poll baseline", 1.1, false);
  cpuRow("zr806 Qt", "Qt tray baseline", 0.3, true);
  if (const Child* c = find("zr806 Qt balloon"))
    std::printf(
        "%-16s %7.3f %7.3f  (its notice drawn in the tray's balloon: no notification "
        "service)\n",
        c->name.c_str(), c->end.cpuSeconds * perMinute, c->cpuSteady * steadyPerMinute);
  for (const char* base : {"poll baseline", "QtCore baseline", "Qt tray baseline"})
    if (const Child* b = find(base))
      std::printf("%-16s %6.1f polls a second\n", base, PollsPerSecond(b->said));

  std::printf("\nMemory at the end, KiB, side by side (growth: VmRSS at the end less at %d s)\n",
              early);
  std::printf("%-16s %7s %7s %7s %7s %6s  %-16s %7s %7s %7s %7s  %6s %6s %6s  %-9s %s\n", "program",
              "VmRSS", "anon", "PSS", "VmHWM", "growth", "baseline", "VmRSS", "anon", "PSS",
              "VmHWM", "RSS x", "anon x", "PSS x", "goal", "");
  auto memRow = [&](const char* name, const char* base, bool goal = true) {
    const Child* c = find(name);
    const Child* b = find(base);
    if (!c || !b) return;
    auto r = [&](long x, long y) { return ratio(static_cast<double>(x), static_cast<double>(y)); };
    std::printf(
        "%-16s %7ld %7ld %7ld %7ld %6ld  %-16s %7ld %7ld %7ld %7ld  %6.2f %6.2f %6.2f  %-9s %s\n",
        name, c->rss, c->anon, c->pss, c->hwm, c->rss - c->rssEarly, base, b->rss, b->anon, b->pss,
        b->hwm, r(c->rss, b->rss), r(c->anon, b->anon), r(c->pss, b->pss), goal ? "RSS<=1.1x" : "-",
        !goal                      ? ""
        : r(c->rss, b->rss) <= 1.1 ? "met"
                                   : "MISSED");
  };
  memRow("zr806 headless", "QtCore baseline");
  memRow("zr806 Qt", "Qt tray baseline");
  memRow("zr806 Qt balloon", "Qt tray baseline", false);
  if (const Child* poll = find("poll baseline"))
    std::printf("%-16s %7ld %7ld %7ld %7ld %6ld\n", "poll baseline", poll->rss, poll->anon,
                poll->pss, poll->hwm, poll->rss - poll->rssEarly);
  std::printf("(PSS splits pages shared with the other programs running beside it)\n");
  return 0;
}

struct Timed {
  Timed(const char* n, Command c) : name(n), command(std::move(c)) {}
  const char* name;
  Command command;
  std::vector<double> ms;
};

// Each program in turn, `runs` times after one warm-up run each; `wait` returns
// the instant of the event once the child `pid` reached it, or nothing.
void TakeTurns(
    std::vector<Timed>& programs, int runs,
    const std::function<std::optional<Clock::time_point>(pid_t)>& wait,
    const std::function<void()>& before = [] {}) {
  for (int r = 0; r < runs + 1; ++r) {
    for (Timed& p : programs) {
      before();
      const auto t0 = Clock::now();
      const pid_t pid = Spawn(p.command);
      const auto at = wait(pid);
      Stop(pid);
      if (!at) {
        std::fprintf(stderr, "%s: not there within 20 s (%s)\n", p.name,
                     ReadFile(p.command.output).c_str());
        continue;
      }
      if (r > 0) p.ms.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
      std::this_thread::sleep_for(300ms);  // the tray host lets the last icon go
    }
  }
}

void Report(const char* what, std::vector<Timed>& programs, int runs, double goal) {
  std::printf("\n%s, ms (%d runs each, after one warm-up, taking turns)\n", what, runs);
  std::printf("%-18s %8s %8s %8s %8s  %-9s %s\n", "program", "median", "min", "max", "x base",
              "goal", "");
  const Spread base = SpreadOf(programs[1].ms);
  for (Timed& p : programs) {
    const Spread s = SpreadOf(p.ms);
    const double lo = p.ms.empty() ? 0 : *std::min_element(p.ms.begin(), p.ms.end());
    const double x = base.median > 0 ? s.median / base.median : 0.0;
    char g[16] = "";
    if (&p == programs.data()) std::snprintf(g, sizeof g, "<=%.1fx", goal);
    std::printf("%-18s %8.1f %8.1f %8.1f %7.2fx  %-9s %s\n", p.name, s.median, lo, s.max, x, g,
                &p == programs.data() ? (x <= goal ? "met" : "MISSED") : "");
  }
}

#ifdef ZR806_HAVE_XCB
// Waits for the tray to take in a window of `pid`'s: a ReparentNotify out of the
// root window, which the X server sends to every client that selected
// SubstructureNotify on the root, stamped as it arrives.
class TrayWatch {
 public:
  TrayWatch() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "_NET_WM_PID";
    if (auto* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr)) {
      pidAtom_ = r->atom;
      std::free(r);
    }
    xcb_flush(c_);
  }
  ~TrayWatch() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_) && pidAtom_ != XCB_NONE; }

  std::optional<Clock::time_point> Docked(pid_t pid) {
    const auto until = Clock::now() + 20s;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const auto at = Clock::now();
        bool mine = false;
        if ((e->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
          const auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
          mine = r->parent != root_ && PidOf(r->window) == pid;
        }
        std::free(e);
        if (mine) return at;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left <= 0ms || xcb_connection_has_error(c_)) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  pid_t PidOf(xcb_window_t w) {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = -1;
    if (r && xcb_get_property_value_length(r) == 4)
      pid = static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(r)));
    std::free(r);
    return pid;
  }
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t pidAtom_ = XCB_NONE;
};
#endif

// The first read of `file` after its first write: the first poll of a loop that
// read the board's status once and released it before the loop began.
std::optional<Clock::time_point> FirstPollAfterRelease(int inotify, pid_t pid) {
  const auto until = Clock::now() + 20s;
  bool released = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{inotify, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const auto at = Clock::now();
    const ssize_t n = read(inotify, buffer, sizeof buffer);
    for (ssize_t i = 0; i + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
      if (e->mask & IN_MODIFY)
        released = true;
      else if ((e->mask & IN_ACCESS) && released)
        return at;
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (kill(pid, 0) != 0) return std::nullopt;
  }
}

int Startup(const std::string& zr806, int runs) {
  Scratch scratch;
  const std::string dir = OwnDirectory();
  const std::string conf = "ZR806_BOARD_CONF=" + scratch.path + "/board.conf";
  const std::string out = scratch.path + "/startup.err";
  std::fprintf(stderr, "startup: %d runs each\n", runs);

#ifdef ZR806_HAVE_XCB
  if (std::getenv("DISPLAY")) {
    TrayWatch watch;
    if (!watch.ok()) {
      std::fprintf(stderr, "startup: cannot watch the display\n");
    } else {
      std::vector<Timed> tray = {
          {"zr806", {{zr806}, {scratch.Home("zr806"), scratch.Runtime("zr806"), conf}, {}, out}},
          {"Qt tray baseline",
           {{dir + "/zr806_bench_qtwidgets_baseline"},
            {scratch.Home("tray"), scratch.Runtime("tray")},
            {},
            out}}};
      TakeTurns(tray, runs, [&](pid_t pid) { return watch.Docked(pid); });
      Report("Start-up, exec to the icon taken into the tray (its ReparentNotify)", tray, runs,
             1.2);
    }
  }
#else
  std::fprintf(stderr, "startup: built without xcb, no tray start-up\n");
#endif

  // A stand-in for /dev/port: reads give 0, so the board never presents a field.
  const std::string port = scratch.path + "/port";
  std::ofstream(port).close();
  std::filesystem::resize_file(port, 0x400);
  std::ofstream(scratch.path + "/port.conf")
      << "board = port\nbase = 0x300\ndevice = " << port << "\n";
  const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(inotify, port.c_str(), IN_ACCESS | IN_MODIFY);
  const std::vector<std::string> headless = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<Timed> loop = {
      {"zr806 headless",
       {{zr806},
        {scratch.Home("h"), "ZR806_BOARD_CONF=" + scratch.path + "/port.conf"},
        headless,
        out}},
      {"QtCore baseline",
       {{dir + "/zr806_bench_qtcore_baseline", "--device", port, "--base", "0x300"},
        {scratch.Home("c")},
        headless,
        out}}};
  TakeTurns(
      loop, runs, [&](pid_t pid) { return FirstPollAfterRelease(inotify, pid); },
      [&] {
        char drain[4096];
        while (read(inotify, drain, sizeof drain) > 0) {
        }
      });
  close(inotify);
  Report("Start-up, headless, exec to the first poll of the running loop (inotify)", loop, runs,
         2.0);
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
