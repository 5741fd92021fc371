// zr806: keeps the PC's clock on the second of a ZR806 time-of-day board.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/board_choice.h"
#include "app/desktop.h"
#include "app/status_command.h"
#include "app/status_report.h"
#include "backends/console/console_loop.h"
#include "backends/console/memory_form.h"
#include "backends/console/no_tray.h"
#include "backends/console/notice_relay.h"
#include "backends/console/stderr_notices.h"
#include "backends/linux/ini_file_store.h"
#include "backends/linux/levers.h"
#include "backends/linux/linux_pc_clock.h"
#include "backends/linux/privileges.h"
#include "backends/linux/status_socket.h"
#include "backends/qt/no_display.h"
#include "cli/command_line.h"
#include "panel/panel806.h"

namespace zr806 {
namespace {

int RunHeadless(BoardChoice& board, SettingsStore& store, Notices& notices,
                const MonotonicClock& mono, ClockRecord& record, const StatusAnswer& status) {
  TimerScheduler scheduler(mono);
  MemoryForm form(scheduler);
  NoTray tray;
  StatusSocket statusSocket = StatusSocket::Bind(
      HeadlessStatusPath(std::getenv("RUNTIME_DIRECTORY"), std::getenv("XDG_RUNTIME_DIR")));
  if (!statusSocket.reason().empty())
    notices.Tell(statusSocket.reason() + "; zr806 status will not reach this one.", Severity::Info);
  // Waited on with the timers: answered at once, and no wake-up of its own. Any
  // user may write to the system unit's socket: a flood is read a few at a time,
  // a tenth of a second apart, not as fast as it comes by a loop at real-time
  // priority.
  if (statusSocket.fd() >= 0)
    scheduler.Watch(statusSocket.fd(), [&] {
      statusSocket.Serve([&] { return status("headless"); });
      if (statusSocket.Full())
        scheduler.Rest(statusSocket.fd(), mono.Now() + std::chrono::milliseconds(100));
    });
  // Before the start-up, so that a stop during it still ends through the unload.
  const std::atomic<bool>& stop = StopOnSignals();
  if (isatty(STDOUT_FILENO))
    form.timedis.OnShown([](const std::string& text) { std::cout << text << std::endl; });
  Panel806 panel(form, {*board.control, store, *board.clock, tray, notices, board.text,
                        board.frames, board.source, &record, board.polling});
  RunConsoleLoop(scheduler, stop);
  form.window.Close();
  return 0;
}

// The desktop front end lives in a module beside the program (in the build tree)
// or in its library folder (installed).
std::string DesktopModulePath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  const std::string dir = std::string(self, std::strrchr(self, '/') - self);
  const std::string beside = dir + "/zr806-desktop.so";
  return ::access(beside.c_str(), R_OK) == 0 ? beside : dir + "/" ZR806_INSTALLED_MODULE;
}

// Why a run has no window, and how much that says.
struct NoWindow {
  std::string why;
  Severity severity = Severity::Warning;
};

// The exit status of a desktop run, or nothing (with the reason) when the panel
// cannot have a window here. Qt loads plugins named by the environment, so with
// raised privileges nothing of its GUI is even loaded.
std::optional<int> RunDesktopModule(int& argc, char** argv, const DesktopStart& start,
                                    DesktopServices& services, NoWindow& noWindow) {
  if (start.privileged) {
    noWindow = {kPrivilegedNoWindow};
    return std::nullopt;
  }
  // With no display at all, running headless is what was meant.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM") && !start.line.display && !start.line.platform) {
    noWindow = {kNoDisplay, Severity::Info};
    return std::nullopt;
  }
  const std::string path = DesktopModulePath();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* entry = module ? reinterpret_cast<DesktopEntry*>(dlsym(module, kDesktopEntry)) : nullptr;
  if (!entry) {
    noWindow = {"the desktop front end " + path + " cannot be loaded (" + dlerror() + ")"};
    return std::nullopt;
  }
  std::string whyNot;
  const int status = entry(&argc, argv, &start, &services, &whyNot);
  if (status >= 0) return status;
  noWindow = {whyNot};
  return std::nullopt;
}

}  // namespace
}  // namespace zr806

int main(int argc, char** argv) {
  using namespace zr806;
  // Installed setuid or setgid, it would create and write files that the user's
  // environment names, as someone else.
  if (getuid() != geteuid() || getgid() != getegid()) {
    StderrNotices().Tell("refusing to run setuid or setgid; see FORMS in zr806-board.conf(5).",
                         Severity::Error);
    return 1;
  }
  // Output that nobody reads any more is dropped: a write to a closed pipe fails
  // and leaves its stream failed, where SIGPIPE would end the run without its
  // shutdown.
  std::signal(SIGPIPE, SIG_IGN);
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::Help:
      std::cout << HelpText();
      return 0;
    case CommandLine::Action::Version:
      std::cout << "zr806 " ZR806_VERSION "\n";
      return 0;
    case CommandLine::Action::Error:
      StderrNotices().Tell(line.error, Severity::Error);
      std::cerr << UsageLine() << std::endl;
      return 2;
    case CommandLine::Action::Status:
      return line.service ? RunServiceStatusCommand(line.json, std::cout, std::cerr)
                          : RunStatusCommand(line.json, std::cout, std::cerr);
    case CommandLine::Action::Run:
      break;
  }
  QCoreApplication::setApplicationName("zr806");
  QCoreApplication::setApplicationVersion(ZR806_VERSION);
  SteadyClock mono;
  StderrNotices toStderr;
  NoticeRelay notices(toStderr);
  HeldNotices boardNotices(notices);
  const BoardConfigLoad load = LoadBoardConfig(BoardConfigPath());
  BoardChoice board = ChooseBoard(load, mono, boardNotices, std::cout);
  IniFileStore store(notices, UserConfigHome());
  const LinuxPcClock pc;
  ClockRecord record(&pc, notices, board.clock->Steps());
  record.CountWakeups(ProcessWakeups);
  record.TellSets(!board.service);
  if (board.service) {
    // The service makes the set, or refuses it, after it was asked.
    record.AnswersLater(true);
    board.service->OnAnswer([&record](const SetResult& answer) { record.Answered(answer); });
  }
  StatusSource source = DescribeSource(load, board.text.name, board.chrony, board.service);
  const StatusAnswer status = [&](std::string_view form) {
    return StatusJson(source, form, record.Facts(mono.Now()));
  };
  DesktopServices services{*board.control, store,        *board.clock, notices,  nullptr,
                           board.text,     board.frames, board.source, &notices, &boardNotices,
                           &record,        status,       board.polling};
  NoWindow noWindow;
  if (const auto status =
          RunDesktopModule(argc, argv, {line, SecureExecution()}, services, noWindow))
    return *status;
  notices.Attach(nullptr);  // no desktop to tell
  boardNotices.Release();
  notices.Tell(noWindow.why + "; running without a window.", noWindow.severity);
  PullLevers(line.realtimePriority, line.lockMemory, notices);
  const LeversInForce levers = CurrentLevers();
  source.realtimePriority = levers.realtimePriority;
  source.lockMemory = levers.lockedMemory;
  return RunHeadless(board, store, notices, mono, record, status);
}
