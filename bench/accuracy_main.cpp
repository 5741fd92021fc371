// How exactly the clock is set: the program's own loop (headless, or the Qt
// window hidden) on the simulated board, whose seconds are known on the monotonic
// clock, in real time, with a clock that records each set instead of making it.
//
// Error of a set = the instant at which the PC's clock would read HH:MM:SS.000
// (the set's due instant: the real clock adds its own lateness, now - due) less
// the instant at which the board's second HH:MM:SS began.
//
// With --service the board and the recording clock sit behind the access
// service's socket (its request handling on a thread of this process), and the
// panel reaches them through the program's service backend.
//
// zr806_bench_accuracy [--front headless|qt] [--sets N] [--loaded] [--service]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "bench/bench_common.h"
#include "panel/panel806.h"
#include "platform/console/console_loop.h"
#include "platform/console/memory_form.h"
#include "platform/console/no_tray.h"
#include "platform/console/stderr_notices.h"
#include "platform/service/service_link.h"
#include "platform/sim/sim_board.h"
#ifdef ZR806_BENCH_QT
#include <QApplication>

#include "platform/qt/qt_form.h"
#endif

namespace zr806::bench {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

class FixedStore final : public SettingsStore {
 public:
  std::string GetSetting(const std::string&, const std::string&, const std::string& key,
                         const std::string& fallback) override {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }
  void SaveSetting(const std::string&, const std::string&, const std::string& key,
                   const std::string& value) override {
    values_[key] = value;
  }
  std::string Location(const std::string&) const override { return "the benchmark's values"; }

 private:
  std::map<std::string, std::string> values_{{"UpdatePeriod", "1"}, {"Offset", "0"}};
};

struct Set {
  TimeOfDay tod;
  MonoTime due;
  MonoTime called;
};

class RecordingClock final : public SystemClock {
 public:
  RecordingClock(const MonotonicClock& mono, std::size_t want, std::function<void()> enough)
      : mono_(mono), want_(want), enough_(std::move(enough)) {
    sets.reserve(want);
  }
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
    sets.push_back({tod, due, mono_.Now()});
    if (sets.size() == want_) enough_();
    return {};
  }
  std::vector<Set> sets;

 private:
  const MonotonicClock& mono_;
  std::size_t want_;
  std::function<void()> enough_;
};

// The access service on a thread: listening on a socket in a folder of its own.
class ServiceThread {
 public:
  ServiceThread(HardwareAccess& board, SystemClock& clock, const MonotonicClock& mono)
      : server_(board, clock, mono) {
    char dir[] = "/tmp/zr806-bench-XXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/access.sock";
    fd_ = access::ListenAt(path_, getgid());
    thread_ = std::thread([this] { access::Serve(fd_, {getgid(), "bench"}, server_, stop_); });
  }
  ~ServiceThread() {
    stop_ = true;
    // A connection wakes its poll.
    const int wake = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    connect(wake, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(wake);
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  access::AccessServer server_;
  std::string dir_, path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int Run(const std::string& front, std::size_t want, bool loaded, bool service, int argc,
        char** argv) {
  std::optional<BusyLoad> load;
  if (loaded) load.emplace();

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
  auto monoOf = [&](nanoseconds b) {
    return origin +
           nanoseconds(static_cast<std::int64_t>(
               static_cast<long double>((b - boardStart).count()) * kRateParts / (kRateParts + 1)));
  };
  SimBoard board([&] { return boardAt(mono.Now()); });
  FixedStore store;
  NoTray tray;
  StderrNotices notices;
  std::atomic<bool> stop{false};
  std::function<void()> quit = [&] { stop.store(true); };
  RecordingClock clock(mono, want, [&] { quit(); });
  std::optional<ServiceThread> behind;
  std::shared_ptr<ServiceLink> link;
  std::optional<ServiceBoard> serviceBoard;
  std::optional<ServiceClock> serviceClock;
  HardwareAccess* control = &board;
  SystemClock* setter = &clock;
  if (service) {
    behind.emplace(board, clock, mono);
    link = std::make_shared<ServiceLink>(behind->path(), mono, notices);
    control = &serviceBoard.emplace(link);
    setter = &serviceClock.emplace(link);
  }

  std::fprintf(stderr, "accuracy, %s%s%s: %zu sets, about %zu s\n", front.c_str(),
               loaded ? ", loaded" : "", service ? ", through the service" : "", want, want + 2);
  if (front == "headless") {
    TimerScheduler scheduler(mono);
    MemoryForm form(scheduler);
    Panel806 panel(form, {*control, store, *setter, tray, notices});
    RunConsoleLoop(scheduler, stop);
    form.window.Close();
  } else {
#ifdef ZR806_BENCH_QT
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qt::QtPanelForm form;
    // The service's thread may be the one that calls it.
    quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    Panel806 panel(form, {*control, store, *setter, tray, notices});
    QApplication::exec();
    form.EnsureUnloaded();
#else
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "built without Qt\n");
    return 2;
#endif
  }

  std::vector<double> error, magnitude, late;
  for (const Set& s : clock.sets) {
    const nanoseconds b = boardAt(s.due);
    const nanoseconds tod = std::chrono::hours(s.tod.hours) + std::chrono::minutes(s.tod.minutes) +
                            std::chrono::seconds(s.tod.seconds);
    nanoseconds start = std::chrono::floor<std::chrono::days>(b) + tod;
    if (start - b > 12h) start -= 24h;
    if (b - start > 12h) start += 24h;
    const double e = std::chrono::duration<double, std::milli>(s.due - monoOf(start)).count();
    error.push_back(e);
    magnitude.push_back(std::fabs(e));
    late.push_back(std::chrono::duration<double, std::milli>(s.called - s.due).count());
  }
  const Spread m = SpreadOf(magnitude);
  const Spread l = SpreadOf(late);
  const auto [lo, hi] = std::minmax_element(error.begin(), error.end());
  std::printf("%-12s %-6s %5zu  %8.3f %8.3f %8.3f   %8.3f %8.3f   %8.3f %8.3f\n",
              (front + (service ? "+svc" : "")).c_str(), loaded ? "loaded" : "idle", m.count,
              m.median, m.p99, m.max, error.empty() ? 0 : *lo, error.empty() ? 0 : *hi, l.median,
              l.p99);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace zr806::bench

int main(int argc, char** argv) {
  std::string front = "headless";
  std::size_t sets = 300;
  bool loaded = false, service = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--front") && i + 1 < argc)
      front = argv[++i];
    else if (!std::strcmp(argv[i], "--sets") && i + 1 < argc)
      sets = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--loaded"))
      loaded = true;
    else if (!std::strcmp(argv[i], "--service"))
      service = true;
    else if (!std::strcmp(argv[i], "--header")) {
      std::printf("%-12s %-6s %5s  %8s %8s %8s   %8s %8s   %8s %8s\n", "front", "load", "sets",
                  "|e| med", "|e| p99", "|e| max", "e min", "e max", "late med", "late p99");
      return 0;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--front headless|qt] [--sets N] [--loaded] [--service] | --header\n",
                   argv[0]);
      return 2;
    }
  }
  if (sets < 1) sets = 1;
  return zr806::bench::Run(front, sets, loaded, service, argc, argv);
}
