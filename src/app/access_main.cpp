// zr806-access: the one privileged part. It reads the board itself, with the
// handshake a direct board runs in the panel, and serves the frames it completes
// to root and members of a group over a Unix socket, setting the clock for the
// member that holds it only as its own frames allow. The panel runs with no rights.
#include <grp.h>
#include <linux/capability.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access/access_listener.h"
#include "access/access_server.h"
#include "access/board_reader.h"
#include "app/board_choice.h"
#include "app/board_config.h"
#include "backends/console/console_loop.h"
#include "backends/console/stderr_notices.h"
#include "backends/linux/confinement.h"
#include "backends/linux/levers.h"
#include "backends/linux/linux_pc_clock.h"
#include "backends/linux/port_board.h"
#include "backends/linux/real_clock.h"
#include "backends/timers/timer_scheduler.h"
#include "cli/command_line.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

constexpr const char* kUsage =
    "usage: zr806-access [--config FILE] [--socket PATH] [--group NAME|GID] [-P PRIORITY] [-m]\n"
    "       zr806-access --check [--config FILE]\n"
    "       zr806-access -h|--help|--version\n"
    "  --config  its board file (default /etc/zr806/access.conf)\n"
    "  --socket  where to listen when not started by systemd (default /run/zr806/access.sock)\n"
    "  --group   who may use the board besides root (default zr806)\n"
    "  --check   only check the board file, with every driver's claim on the I/O ports in\n"
    "            view (as root: the unit runs it before the service, with full rights)\n"
    "  -P, --realtime PRIORITY  poll the board at real-time priority (SCHED_FIFO, 1 to 99;\n"
    "            0 is off), as chrony's -P; the members' socket never is; needs\n"
    "            LimitRTPRIO= or CAP_SYS_NICE\n"
    "  -m, --lock-memory  keep the service in RAM (mlockall), as chrony's -m; needs\n"
    "            LimitMEMLOCK= or CAP_IPC_LOCK\n"
    "A lever the system refuses is told once and the service runs on without it.\n"
    "The manual: zr806-access(8); its board file: zr806-board.conf(5).\n";

// One notice at a time from the service's two threads.
class LockedNotices final : public Notices {
 public:
  explicit LockedNotices(Notices& to) : to_(to) {}

 protected:
  void Deliver(const std::string& message, Severity severity) override {
    const std::lock_guard<std::mutex> hold(lock_);
    to_.Tell(message, severity);
  }

 private:
  Notices& to_;
  std::mutex lock_;
};

struct Options {
  std::string config = "/etc/zr806/access.conf";
  std::string socket = "/run/zr806/access.sock";
  std::string group = "zr806";
  std::optional<int> realtimePriority;
  bool lockMemory = false;
  bool check = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-m" || arg == "--lock-memory") {
      options.lockMemory = true;
      continue;
    }
    if (arg == "--check") {
      options.check = true;
      continue;
    }
    if (arg == "-P" || arg == "--realtime") {
      if (i + 1 == argc) return false;
      const std::optional<int> priority = ParseRealtimePriority(argv[++i]);
      if (!priority) return false;
      options.realtimePriority = *priority ? priority : std::nullopt;
      continue;
    }
    std::string* into = arg == "--config"   ? &options.config
                        : arg == "--socket" ? &options.socket
                        : arg == "--group"  ? &options.group
                                            : nullptr;
    if (!into || i + 1 == argc) return false;
    *into = argv[++i];
  }
  return true;
}

// The group's name is looked up; a number names a group that need not exist.
bool ResolveGroup(const std::string& name, access::Admission& admission) {
  if (const group* g = getgrnam(name.c_str())) {
    admission.group = g->gr_gid;
    admission.groupName = name;
    return true;
  }
  unsigned long gid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), gid);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty() || gid >= 0xFFFFFFFFul)
    return false;
  admission.group = static_cast<gid_t>(gid);
  admission.groupName = name;
  return true;
}

// Who may hold the clock, by name or number; a name no user has is refused.
std::optional<std::vector<uid_t>> ClockUsers(const BoardConfig& config, std::string& unknown) {
  if (!config.clockUsers) return std::nullopt;
  std::vector<uid_t> uids;
  for (const std::string& name : *config.clockUsers) {
    if (const passwd* user = getpwnam(name.c_str())) {
      uids.push_back(user->pw_uid);
      continue;
    }
    unsigned long uid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), uid);
    if (ec != std::errc() || end != name.data() + name.size() || uid >= 0xFFFFFFFFul) {
      unknown = name;
      return std::nullopt;
    }
    uids.push_back(static_cast<uid_t>(uid));
  }
  return uids;
}

}  // namespace
}  // namespace zr806

int main(int argc, char** argv) {
  using namespace zr806;
  Options options;
  const std::string_view only = argc == 2 ? argv[1] : "";
  if (only == "--help" || only == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (only == "--version") {
    std::cout << "zr806-access " ZR806_VERSION "\n";
    return 0;
  }
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << kUsage;
    return 2;
  }
  // Made before the environment is cleared: it looks for the journal's stream there.
  StderrNotices stderrNotices("zr806-access");
  LockedNotices notices(stderrNotices);
  int listenFd = -1;
  try {
    listenFd = access::ActivatedSocket();
  } catch (const Failure& e) {
    notices.Tell(e.what());
    return 1;
  }
  // Nothing of whoever started it steers it from here on.
  clearenv();
  umask(022);

  access::Admission admission;
  if (!ResolveGroup(options.group, admission)) {
    notices.Tell("no group \"" + options.group + "\" (create it: groupadd --system zr806)");
    return 1;
  }
  const BoardConfigLoad load = LoadBoardConfig(options.config, /*secure=*/true);
  if (!load.config) {
    notices.Tell(load.error + "; the service does not start");
    return 1;
  }
  // Only root sees where drivers claimed the ports (the service itself sees zeros).
  if (options.check) return 0;
  std::string unknownUser;
  const auto clockUsers = ClockUsers(*load.config, unknownUser);
  if (!unknownUser.empty()) {
    notices.Tell(options.config + ": clock_users names \"" + unknownUser +
                     "\", which is no user; the service does not start",
                 Severity::Error);
    return 1;
  }
  // The board file's own table: a real board with its clock (set, dry-run or
  // chrony), or the simulated one with the dry run on stdout. A privileged
  // reader's file names no device but /dev/port.
  SteadyClock mono;
  BoardChoice choice = ChooseBoard(load, mono, notices, std::cout);

  const bool ownSocket = listenFd < 0;
  try {
    if (ownSocket) listenFd = access::ListenAt(options.socket, admission.group);
  } catch (const Failure& e) {
    notices.Tell(e.what());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::atomic<bool>& stop = StopOnSignals();

  // The poll loop: the panel's timers and handshake on the board itself.
  TimerScheduler scheduler(mono);
  ScheduledTimer polling(scheduler, 1, /*enabled=*/true);
  ScheduledTimer lag(scheduler, access::BoardReader::kLagMs, /*enabled=*/false);
  access::FramePipe pipe;
  access::BoardReader reader(
      *choice.control, polling, lag, mono, notices, choice.text,
      [&pipe](const ServedFrame& frame) { pipe.Push(frame); }, choice.frames, choice.polling);
  if (!reader.Start()) {
    // Opening /dev/port takes a right the service gives up at once, so it does not
    // wait for the board: systemd starts it again.
    notices.Tell(choice.text.name + " cannot be opened; the service does not start",
                 Severity::Error);
    return 1;
  }
  access::AccessServer server(*choice.clock, mono, clockUsers);
  const LinuxPcClock pc;
  ClockRecord record(&pc, notices, choice.clock->Steps());
  server.Record(&record);

  // What the service needs no more, before any other thread exists (each has its
  // own rights, and inherits the filter). The real clock is the only one set.
  tzset();  // the zone is read now, before the filter takes the opens away
  PullLevers(options.realtimePriority, options.lockMemory, notices);
  const auto* port = dynamic_cast<const PortBoard*>(choice.control.get());
  try {
    if (dynamic_cast<RealClock*>(choice.clock.get()))
      DropCapabilities({CAP_SYS_RAWIO});
    else
      DropCapabilities({CAP_SYS_RAWIO, CAP_SYS_TIME});
    ConfineToPort(port ? std::optional<PortDevice>({port->descriptor(), port->base()})
                       : std::nullopt);
  } catch (const Failure& e) {
    notices.Tell(std::string(e.what()) + "; the service does not start", Severity::Error);
    return 1;
  }

  // The members' side on a thread of its own: made after the levers, which reset
  // on a new thread (SCHED_RESET_ON_FORK), so only the polling runs at real-time
  // priority; deaf to the stop signals the loop waits for.
  const sigset_t stops = StopSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  std::thread members([&] { access::Serve(listenFd, admission, server, pipe.reader(), stop); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  RunConsoleLoop(scheduler, stop);
  reader.Stop();
  pipe.CloseWriter();
  members.join();
  if (ownSocket) unlink(options.socket.c_str());
  return 0;
}
