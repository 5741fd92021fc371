// How exactly the clock is set: the program's own loop (headless, or the Qt
// window hidden) on a simulated board whose seconds are known on the monotonic
// clock, in real time, through the real clock backend. Its clock_settime is the
// preloaded stand-in's (this program re-executes itself with it and refuses to
// run otherwise, and refuses while it could still set the clock), which hands
// every request and the monotonic instant of the call to this program.
//
// Error of a set = the time of day the clock is set to, less the board's time of
// day at that instant. So the lag timer's lateness, and what the real clock does
// to make it up, are in the figure, not assumed.
//
// With --service the board and the real clock sit behind the access service's
// socket (its poll loop and its members' side on two threads of this process,
// as in zr806-access), and the panel takes the service's frames through the
// program's service backend. --restart ends and restarts that service every few
// sets, so that the first set after each restart is among the figures.
//
// zr806_bench_accuracy [--front headless|qt] [--board fixed-end|waiting] [--sets N]
//                      [--loaded] [--service] [--fifo PRIORITY] [--lock] [--data FILE]
//                      | --header
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access/access_listener.h"
#include "access/access_server.h"
#include "access/board_reader.h"
#include "backends/console/console_loop.h"
#include "backends/console/memory_form.h"
#include "backends/console/no_tray.h"
#include "backends/console/stderr_notices.h"
#include "backends/linux/real_clock.h"
#include "backends/service/service_link.h"
#include "backends/sim/sim_board.h"
#include "bench/bench_common.h"
#include "panel/panel806.h"
#include "platform/board_registers.h"
#ifdef ZR806_BENCH_QT
#include <QApplication>

#include "backends/qt/qt_form.h"
#include "tests/shim/shim_in_front.h"
#endif

namespace zr806::bench {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr const char* kShimFile = "zr806_bench_clock_shim.so";

// As tools/no-sys-time leaves it: CAP_SYS_TIME neither held nor to be gained.
bool ClockOutOfReach() {
  constexpr int kCapSysTime = 25;
  auto has = [](const char* set) {
    const std::string status = ReadFile("/proc/self/status");
    const auto at = status.find(std::string("\n") + set + ":");
    if (at == std::string::npos) return true;
    return (std::strtoull(status.c_str() + at + std::strlen(set) + 2, nullptr, 16) >> kCapSysTime &
            1) != 0;
  };
  const bool noNewPrivileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
  return !has("CapEff") && !has("CapPrm") && (!has("CapBnd") || noNewPrivileges);
}

// Filled by the stand-in from inside clock_settime, on the loop's thread.
struct Request {
  nanoseconds to;
  MonoTime at;
};
std::vector<Request> gRequests;
void Observe(clockid_t clock, const timespec* to, const timespec* at) {
  if (clock != CLOCK_REALTIME || gRequests.size() == gRequests.capacity()) return;
  gRequests.push_back({std::chrono::seconds(to->tv_sec) + nanoseconds(to->tv_nsec),
                       std::chrono::seconds(at->tv_sec) + nanoseconds(at->tv_nsec)});
}

class FixedStore final : public SettingsStore {
 public:
  std::string GetSetting(const std::string&, const std::string&, const std::string& key,
                         const std::string& fallback) override {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }
  bool SaveSetting(const std::string&, const std::string&, const std::string& key,
                   const std::string& value, LockWait) override {
    values_[key] = value;
    return true;
  }
  std::string Location(const std::string&) const override { return "the benchmark's values"; }

 private:
  std::map<std::string, std::string> values_{{"UpdatePeriod", "1"}, {"Offset", "0"}};
};

// The real clock, counting its sets and ending the run once there are enough.
class CountingClock final : public SystemClock {
 public:
  CountingClock(SystemClock& real, std::size_t want, std::function<void()> enough)
      : real_(real), want_(want), enough_(std::move(enough)) {
    dues.reserve(want);
  }
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
    const std::size_t before = gRequests.size();
    SetResult result = real_.SetLocalTimeOfDay(tod, due);
    if (result.kind != SetResult::Kind::Set || gRequests.size() != before + 1) {
      std::fprintf(stderr, "a set that did not reach the stand-in: %s\n", result.reason.c_str());
    } else {
      dues.push_back(due);
    }
    if (dues.size() == want_) enough_();
    return result;
  }
  std::vector<MonoTime> dues;  // of the sets made, in order

 private:
  SystemClock& real_;
  std::size_t want_;
  std::function<void()> enough_;
};

// Counts the polls: every read of the status register is one.
class CountingBoard final : public HardwareAccess {
 public:
  explicit CountingBoard(HardwareAccess& board) : board_(board) {}
  void BoardOpen() override { board_.BoardOpen(); }
  void BoardClose() override { board_.BoardClose(); }
  std::int32_t ReadRegister(std::int32_t r) override {
    if (r == board::kStatusRegister) ++polls;
    return board_.ReadRegister(r);
  }
  void WriteRegister(std::int32_t r, std::int16_t v) override { board_.WriteRegister(r, v); }
  std::atomic<std::uint64_t> polls{0};  // the service's thread may be the one that polls

 private:
  HardwareAccess& board_;
};

// The access service on two threads, its poll loop and its members' side,
// listening on a socket in a folder of its own.
class ServiceThread {
 public:
  ServiceThread(HardwareAccess& board, SystemClock& clock, const MonotonicClock& mono)
      : board_(board), mono_(mono), server_(clock, mono) {
    char dir[] = "/tmp/zr806-bench-XXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/access.sock";
    Start();
  }
  ~ServiceThread() {
    Stop();
    rmdir(dir_.c_str());
  }
  void Start() {
    stop_ = false;
    pipe_.emplace();
    fd_ = access::ListenAt(path_, getgid());
    members_ = std::thread([this] {
      access::Serve(fd_, {getgid(), "bench"}, server_, pipe_->reader(), stop_);
    });
    poller_ = std::thread([this] {
      TimerScheduler scheduler(mono_);
      ScheduledTimer polling(scheduler, 1, true);
      ScheduledTimer lag(scheduler, access::BoardReader::kLagMs, false);
      StderrNotices notices;
      access::BoardReader reader(board_, polling, lag, mono_, notices, {},
                                 [this](const ServedFrame& f) { pipe_->Push(f); });
      reader.Start();
      RunConsoleLoop(scheduler, stop_);
      reader.Stop();
      pipe_->CloseWriter();
    });
  }
  void Stop() {
    if (!poller_.joinable()) return;
    stop_ = true;
    poller_.join();
    members_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  HardwareAccess& board_;
  const MonotonicClock& mono_;
  access::AccessServer server_;
  std::optional<access::FramePipe> pipe_;
  std::string dir_, path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread members_, poller_;
};

struct Options {
  std::string front = "headless";
  std::string board = "fixed-end";
  std::size_t sets = 300;
  bool loaded = false;
  bool service = false;
  bool restart = false;
  int fifo = 0;
  bool lock = false;
  std::string data;
};

// The levers a time daemon uses, on this process only (the load stays ordinary).
std::string ApplyLevers(const Options& o) {
  std::string applied;
  if (o.fifo > 0) {
    const sched_param p{o.fifo};
    if (sched_setscheduler(0, SCHED_FIFO, &p) == 0)
      applied += "fifo" + std::to_string(o.fifo);
    else
      std::fprintf(stderr, "SCHED_FIFO refused: %s\n", std::strerror(errno));
  }
  if (o.lock) {
    if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0)
      applied += applied.empty() ? "mlock" : "+mlock";
    else
      std::fprintf(stderr, "mlockall refused: %s\n", std::strerror(errno));
  }
  return applied.empty() ? "-" : applied;
}

int Run(const Options& o, int argc, char** argv) {
  std::optional<BusyLoad> load;
  if (o.loaded) load.emplace();
  const std::string levers = ApplyLevers(o);

  SteadyClock mono;
  const MonoTime origin = mono.Now();
  // A real board's oscillator is not the PC's: its seconds creep along the 1 ms
  // poll grid. Here it runs 10 ppm fast, so that over a full run its frame ends
  // fall evenly on every point of the grid (3 sweeps in 300 s) instead of staying
  // at one phase that chance picked. The rate itself adds 10 ppm of the 650 ms lag,
  // 6.5 us, to every error: the price of a board that is not the PC's clock.
  const nanoseconds boardStart = 13h + 37min + 10s + 123'457us;
  constexpr std::int64_t kRateParts = 100'000;  // 1 + 1/kRateParts
  auto boardAt = [&](MonoTime t) { return boardStart + (t - origin) + (t - origin) / kRateParts; };
  SimBoard model([&] { return boardAt(mono.Now()); }, {o.board == "waiting", std::nullopt});
  CountingBoard board(model);
  FixedStore store;
  NoTray tray;
  StderrNotices notices;
  std::atomic<bool> stop{false};
  std::function<void()> quit = [&] { stop.store(true); };
  RealClock real(mono);
  CountingClock clock(real, o.sets, [&] { quit(); });
  gRequests.reserve(o.sets + 8);
  std::optional<ServiceThread> behind;
  std::shared_ptr<ServiceLink> link;
  std::optional<ServiceBoard> serviceBoard;
  std::optional<ServiceClock> serviceClock;
  HardwareAccess* control = &board;
  SystemClock* setter = &clock;
  if (o.service) {
    behind.emplace(board, clock, mono);
    link = std::make_shared<ServiceLink>(behind->path(), mono, notices);
    control = &serviceBoard.emplace(link);
    setter = &serviceClock.emplace(link);
  }
  // Every few sets the service ends and comes back, as after kill -9 and a restart.
  std::atomic<bool> restarting{o.restart};
  std::thread restarter([&] {
    while (restarting) {
      for (int i = 0; i < 70 && restarting; ++i) std::this_thread::sleep_for(100ms);
      if (!restarting) break;
      behind->Stop();
      std::this_thread::sleep_for(200ms);
      behind->Start();
    }
  });
  struct Joined {
    std::atomic<bool>& flag;
    std::thread& thread;
    ~Joined() {
      flag = false;
      thread.join();
    }
  } joined{restarting, restarter};

  std::fprintf(stderr, "accuracy, %s, %s board%s%s%s: %zu sets, about %zu s\n", o.front.c_str(),
               o.board.c_str(), o.loaded ? ", loaded" : "",
               o.restart   ? ", through the service, restarted every 7 s"
               : o.service ? ", through the service"
                           : "",
               levers == "-" ? "" : (", " + levers).c_str(), o.sets, o.sets + 2);
  const MonoTime began = mono.Now();
  if (o.front == "headless") {
    TimerScheduler scheduler(mono);
    MemoryForm form(scheduler);
    Panel806 panel(form, {*control, store, *setter, tray, notices, {}, nullptr, link.get()});
    RunConsoleLoop(scheduler, stop);
    form.window.Close();
  } else {
#ifdef ZR806_BENCH_QT
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qt::QtPanelForm form;
    // The service's thread may be the one that calls it.
    quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    Panel806 panel(form, {*control, store, *setter, tray, notices, {}, nullptr, link.get()});
    QApplication::exec();
    form.EnsureUnloaded();
#else
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "built without Qt\n");
    return 2;
#endif
  }
  const double ran = std::chrono::duration<double>(mono.Now() - began).count();
  const double busy = load ? load->BusyCores() : 0;

  std::unique_ptr<FILE, int (*)(FILE*)> data(
      o.data.empty() ? nullptr : std::fopen(o.data.c_str(), "w"), std::fclose);
  if (data) std::fprintf(data.get(), "# set  seconds  error_ms  late_ms\n");
  std::vector<double> error, magnitude, late, leftOver;
  constexpr nanoseconds kDay = 24h;
  auto ofDay = [&](nanoseconds t) { return (t % kDay + kDay) % kDay; };
  const std::size_t n = std::min(clock.dues.size(), gRequests.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Request& r = gRequests[i];
    // TZ is UTC here, so the time of day set is the request modulo a day.
    nanoseconds d = ofDay(r.to) - ofDay(boardAt(r.at));
    if (d > 12h) d -= kDay;
    if (d < -12h) d += kDay;
    const double e = std::chrono::duration<double, std::milli>(d).count();
    const double l = std::chrono::duration<double, std::milli>(r.at - clock.dues[i]).count();
    error.push_back(e);
    magnitude.push_back(std::fabs(e));
    late.push_back(l);
    if (data)
      std::fprintf(data.get(), "%zu %.3f %.4f %.4f\n", i,
                   std::chrono::duration<double>(r.at - began).count(), e, l);
  }
  const Spread m = SpreadOf(magnitude);
  const Spread l = SpreadOf(late);
  const auto [lo, hi] = std::minmax_element(error.begin(), error.end());
  char p99[16] = "-";  // too few sets for a p99
  if (m.count >= kSetsForP99) std::snprintf(p99, sizeof p99, "%.3f", m.p99);
  char lateP99[16] = "-";
  if (l.count >= kSetsForP99) std::snprintf(lateP99, sizeof lateP99, "%.3f", l.p99);
  char cores[16] = "-";
  if (load) std::snprintf(cores, sizeof cores, "%.2f/%d", busy, load->processes());
  // Idle: median <= 0.6 ms and p99 <= 1.2 ms; every core busy: p99 <= 1.5 ms.
  const char* goal = m.count < kSetsForP99                                         ? "no p99"
                     : (o.loaded ? m.p99 <= 1.5 : m.median <= 0.6 && m.p99 <= 1.2) ? "met"
                                                                                   : "MISSED";
  std::printf("%-8s %-9s %-6s %-11s %5zu  %7.3f %7s %7.3f  %7.3f %7.3f  %7.3f %7s  %7.0f %8s  %s\n",
              (o.front + (o.restart   ? "+svc-restarts"
                          : o.service ? "+svc"
                                      : ""))
                  .c_str(),
              o.board.c_str(), o.loaded ? "loaded" : "idle", levers.c_str(), m.count, m.median, p99,
              m.max, error.empty() ? 0 : *lo, error.empty() ? 0 : *hi, l.median, lateP99,
              ran > 0 ? static_cast<double>(board.polls) / ran : 0, cores, goal);
  std::fflush(stdout);
  return 0;
}

void Header() {
  std::printf("%-8s %-9s %-6s %-11s %5s  %7s %7s %7s  %7s %7s  %7s %7s  %7s %8s  %s\n", "front",
              "board", "load", "levers", "sets", "|e| med", "|e| p99", "|e| max", "e min", "e max",
              "lt med", "lt p99", "polls/s", "busy", "goal");
}

// Runs this program again with the stand-in preloaded.
void PreloadShim(char** argv) {
  if (std::getenv("ZR806_BENCH_PRELOADED")) return;
  std::string preload = OwnDirectory() + "/" + kShimFile;
  if (const char* before = std::getenv("LD_PRELOAD")) preload += std::string(":") + before;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv("ZR806_BENCH_PRELOADED", "1", 1);
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "%s: cannot run again with the clock stand-in: %s\n", argv[0],
               std::strerror(errno));
  std::exit(3);
}

}  // namespace
}  // namespace zr806::bench

int main(int argc, char** argv) {
  using namespace zr806::bench;
  Options o;
  for (int i = 1; i < argc; ++i) {
    auto value = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (!std::strcmp(argv[i], "--front"))
      o.front = value();
    else if (!std::strcmp(argv[i], "--board"))
      o.board = value();
    else if (!std::strcmp(argv[i], "--sets"))
      o.sets = std::strtoul(value(), nullptr, 10);
    else if (!std::strcmp(argv[i], "--loaded"))
      o.loaded = true;
    else if (!std::strcmp(argv[i], "--service"))
      o.service = true;
    else if (!std::strcmp(argv[i], "--restart"))
      o.service = o.restart = true;
    else if (!std::strcmp(argv[i], "--fifo"))
      o.fifo = std::atoi(value());
    else if (!std::strcmp(argv[i], "--lock"))
      o.lock = true;
    else if (!std::strcmp(argv[i], "--data"))
      o.data = value();
    else if (!std::strcmp(argv[i], "--header")) {
      Header();
      return 0;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--front headless|qt] [--board fixed-end|waiting] [--sets N] "
                   "[--loaded] [--service] [--restart] [--fifo PRIORITY] [--lock] [--data FILE] | "
                   "--header\n",
                   argv[0]);
      return 2;
    }
  }
  if ((o.front != "headless" && o.front != "qt") ||
      (o.board != "fixed-end" && o.board != "waiting")) {
    std::fprintf(stderr, "%s: --front headless|qt, --board fixed-end|waiting\n", argv[0]);
    return 2;
  }
  if (o.sets < 1) o.sets = 1;
  if (!ClockOutOfReach()) {
    std::fprintf(stderr,
                 "%s: this process could set the clock; run it through tools/no-sys-time "
                 "(tools/bench.sh does)\n",
                 argv[0]);
    return 3;
  }
  if (!ShimInFront()) PreloadShim(argv);
  if (!ShimInFront()) {
    std::fprintf(stderr, "%s: clock_settime is not the stand-in's; not running\n", argv[0]);
    return 3;
  }
  using Observer = void (*)(clockid_t, const timespec*, const timespec*);
  auto* observer = static_cast<Observer*>(dlsym(RTLD_DEFAULT, "zr806_clock_shim_observer"));
  if (!observer) {
    std::fprintf(stderr, "%s: the clock stand-in has no observer\n", argv[0]);
    return 3;
  }
  *observer = Observe;
  setenv("TZ", "UTC0", 1);
  tzset();
  return Run(o, argc, argv);
}
