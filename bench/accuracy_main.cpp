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
// The board costs 0.8 us a register read, as a one-byte pread of /dev/port does.
// --polling every-ms polls every millisecond throughout (the baseline); the
// default polls densely only around the predicted edge. --step MS steps the
// board's second by MS at the board's S + 100 ms, a third of the way through.
//
// zr806_bench_accuracy [--front headless|qt] [--board fixed-end|waiting] [--sets N]
//                      [--loaded] [--service] [--fifo PRIORITY] [--lock] [--data FILE]
//                      [--polling predicted|every-ms] [--step MS] | --header
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
  // Made on the thread that runs the program's loop, whose wake-ups it counts.
  CountingClock(SystemClock& real, std::size_t want, std::function<void()> enough)
      : real_(real), want_(want), enough_(std::move(enough)), loop_(gettid()) {
    dues.reserve(want);
    switches.reserve(want);
  }
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
    const std::size_t before = gRequests.size();
    SetResult result = real_.SetLocalTimeOfDay(tod, due);
    if (result.kind != SetResult::Kind::Set || gRequests.size() != before + 1) {
      std::fprintf(stderr, "a set that did not reach the stand-in: %s\n", result.reason.c_str());
    } else {
      dues.push_back(due);
      switches.push_back(bench::ThreadSwitches(loop_));
    }
    if (dues.size() == want_) enough_();
    return result;
  }
  std::vector<MonoTime> dues;       // of the sets made, in order
  std::vector<long long> switches;  // the loop thread's context switches at each

 private:
  SystemClock& real_;
  std::size_t want_;
  std::function<void()> enough_;
  pid_t loop_;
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
  ServiceThread(HardwareAccess& board, SystemClock& clock, const MonotonicClock& mono,
                PollPolicy polling)
      : board_(board), mono_(mono), polling_(polling), server_(clock, mono) {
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
      access::BoardReader reader(
          board_, polling, lag, mono_, notices, {},
          [this](const ServedFrame& f) { pipe_->Push(f); }, nullptr, polling_);
      reader.Start();
      RunConsoleLoop(scheduler, stop_);
      reader.Stop();
      const auto& c = reader.counts();
      counts.dense += c.dense;
      counts.fellBack += c.fellBack;
      counts.unset += c.unset;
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
  PollSchedule::Counts counts;  // of every reader so far, once each has stopped

 private:
  HardwareAccess& board_;
  const MonotonicClock& mono_;
  PollPolicy polling_;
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
  bool everyMs = false;
  long stepMs = 0;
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
  // The step comes a third of the way through, at the board's S + 100 ms: after
  // the last lag and before the next frame, so that no lag runs across it.
  const MonoTime stepAt = std::chrono::seconds(o.sets / 3 + 2) - 23'457us;
  const nanoseconds step = std::chrono::milliseconds(o.stepMs);
  auto boardAt = [&](MonoTime t) {
    return boardStart + (t - origin) + (t - origin) / kRateParts +
           (o.stepMs && t - origin >= stepAt ? step : nanoseconds{});
  };
  SimBoard model([&] { return boardAt(mono.Now()); }, {o.board == "waiting", std::nullopt, 800ns});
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
  PollPolicy polling{.everyMs = o.everyMs};
  if (o.service) {
    behind.emplace(board, clock, mono, polling);  // the service polls the board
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
      if (thread.joinable()) thread.join();
    }
  } joined{restarting, restarter};

  std::fprintf(stderr, "accuracy, %s, %s board%s%s%s: %zu sets, about %zu s\n", o.front.c_str(),
               o.board.c_str(), o.loaded ? ", loaded" : "",
               o.restart   ? ", through the service, restarted every 7 s"
               : o.service ? ", through the service"
                           : "",
               levers == "-" ? "" : (", " + levers).c_str(), o.sets, o.sets + 2);
  const MonoTime began = mono.Now();
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  PollSchedule::Counts counts;  // how the frames were timed, by the program or the service
  if (o.front == "headless") {
    TimerScheduler scheduler(mono);
    MemoryForm form(scheduler);
    Panel806 panel(
        form, {*control, store, *setter, tray, notices, {}, nullptr, link.get(), nullptr, polling});
    RunConsoleLoop(scheduler, stop);
    counts = panel.Polling().counts();
    form.window.Close();
  } else {
#ifdef ZR806_BENCH_QT
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qt::QtPanelForm form;
    // The service's thread may be the one that calls it.
    quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    Panel806 panel(
        form, {*control, store, *setter, tray, notices, {}, nullptr, link.get(), nullptr, polling});
    QApplication::exec();
    counts = panel.Polling().counts();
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
  rusage after{};
  getrusage(RUSAGE_THREAD, &after);
  // Steady: from the tenth set on, past the first frames polled every millisecond
  // while the phase is learnt (the whole run where it has too few sets).
  double wakes =
      static_cast<double>(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw) /
      ran;
  if (constexpr std::size_t kSteady = 10; clock.dues.size() > kSteady + 10)
    wakes = static_cast<double>(clock.switches.back() - clock.switches[kSteady]) /
            std::chrono::duration<double>(clock.dues.back() - clock.dues[kSteady]).count();

  std::unique_ptr<FILE, int (*)(FILE*)> data(
      o.data.empty() ? nullptr : std::fopen(o.data.c_str(), "w"), std::fclose);
  if (data) std::fprintf(data.get(), "# set  seconds  error_ms  late_ms  wakes_per_s\n");
  std::vector<double> error, magnitude, late, leftOver;
  constexpr nanoseconds kDay = 24h;
  auto ofDay = [&](nanoseconds t) { return (t % kDay + kDay) % kDay; };
  const std::size_t n = std::min(clock.dues.size(), gRequests.size());
  // Frames shown and not set: the seconds between one set and the next, less one.
  long unset = 0;
  for (std::size_t i = 1; i < n; ++i)
    unset +=
        std::lround(std::chrono::duration<double>(clock.dues[i] - clock.dues[i - 1]).count()) - 1;
  // After a step: the largest error of a set after it, and the frames until the first.
  double afterStep = 0;
  long framesToSet = -1;
  for (std::size_t i = 0; o.stepMs && i < n; ++i) {
    if (clock.dues[i] - origin < stepAt) continue;
    if (framesToSet < 0)
      framesToSet =
          std::lround(std::chrono::duration<double>(clock.dues[i] - origin - stepAt).count());
    nanoseconds d = ofDay(gRequests[i].to) - ofDay(boardAt(gRequests[i].at));
    afterStep =
        std::max(afterStep, std::fabs(std::chrono::duration<double, std::milli>(d).count()));
  }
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
    // The loop thread's wake-ups a second since the set before.
    double wakesSince = NAN;
    if (i > 0)
      wakesSince = static_cast<double>(clock.switches[i] - clock.switches[i - 1]) /
                   std::chrono::duration<double>(clock.dues[i] - clock.dues[i - 1]).count();
    if (data)
      std::fprintf(data.get(), "%zu %.3f %.4f %.4f %.1f\n", i,
                   std::chrono::duration<double>(r.at - began).count(), e, l, wakesSince);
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
  // Every millisecond (the baseline): idle median <= 0.6 ms and p99 <= 1.2 ms,
  // every core busy p99 <= 1.5 ms. Predicted: idle p99 <= 0.05 ms, every core busy
  // at SCHED_FIFO p99 <= 0.1 ms; the desktop busy no worse than before, 1.5 ms.
  const bool predicted = !o.everyMs;
  const double bound = !predicted ? (o.loaded ? 1.5 : 1.2)
                       : o.loaded ? (o.fifo > 0 ? 0.1 : 1.5)
                                  : 0.05;
  const bool met = m.p99 <= bound && (predicted || o.loaded || m.median <= 0.6);
  char goal[32];
  std::snprintf(goal, sizeof goal, "p99<=%.2f %s", bound,
                m.count < kSetsForP99 ? "no p99"
                : met                 ? "met"
                                      : "MISSED");
  // Through the service its reader timed the frames; the program only shows them.
  if (behind) {
    restarting = false;
    if (restarter.joinable()) restarter.join();
    behind->Stop();
    counts = behind->counts;
  }
  // Frames timed while falling back, polled every millisecond and set on that grid.
  char fellBack[16];
  std::snprintf(fellBack, sizeof fellBack, "%ld", counts.fellBack);
  char stepped[64] = "";
  if (o.stepMs)
    std::snprintf(stepped, sizeof stepped, "  step %+ld: max %.3f, set after %ld", o.stepMs,
                  afterStep, framesToSet);
  std::printf(
      "%-8s %-9s %-6s %-11s %-9s %5zu  %7.3f %7s %7.3f  %7.3f %7.3f  %7.3f %7s  %7.0f %6.1f %5ld "
      "%5s %8s  %s%s\n",
      (o.front + (o.restart   ? "+svc-restarts"
                  : o.service ? "+svc"
                              : ""))
          .c_str(),
      o.board.c_str(), o.loaded ? "loaded" : "idle", levers.c_str(),
      o.everyMs ? "every-ms" : "predicted", m.count, m.median, p99, m.max, error.empty() ? 0 : *lo,
      error.empty() ? 0 : *hi, l.median, lateP99,
      ran > 0 ? static_cast<double>(board.polls) / ran : 0, wakes, unset, fellBack, cores, goal,
      stepped);
  std::fflush(stdout);
  return 0;
}

void Header() {
  std::printf(
      "%-8s %-9s %-6s %-11s %-9s %5s  %7s %7s %7s  %7s %7s  %7s %7s  %7s %6s %5s %5s %8s  %s\n",
      "front", "board", "load", "levers", "polling", "sets", "|e| med", "|e| p99", "|e| max",
      "e min", "e max", "lt med", "lt p99", "polls/s", "wake/s", "unset", "coarse", "busy", "goal");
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
    else if (!std::strcmp(argv[i], "--polling"))
      o.everyMs = !std::strcmp(value(), "every-ms");
    else if (!std::strcmp(argv[i], "--step"))
      o.stepMs = std::strtol(value(), nullptr, 10);
    else if (!std::strcmp(argv[i], "--header")) {
      Header();
      return 0;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--front headless|qt] [--board fixed-end|waiting] [--sets N] "
                   "[--loaded] [--service] [--restart] [--fifo PRIORITY] [--lock] [--data FILE] "
                   "[--polling predicted|every-ms] [--step MS] | --header\n",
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
