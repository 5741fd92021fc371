// zr806: keeps the PC's clock on the second of a ZR806 time-of-day board.
#include <unistd.h>

#include <QCoreApplication>
#include <iostream>
#include <memory>

#include "panel/panel806.h"
#include "platform/console/console_loop.h"
#include "platform/console/memory_form.h"
#include "platform/console/no_tray.h"
#include "platform/console/stderr_notices.h"
#include "platform/linux/board_choice.h"
#include "platform/qt/core/qsettings_store.h"
#include "platform/qt/desktop.h"
#include "platform/qt/qt_shell_tray.h"

namespace zr806 {
namespace {

int RunHeadless(BoardChoice& board, SettingsStore& store, Notices& notices,
                const MonotonicClock& mono) {
  TimerScheduler scheduler(mono);
  MemoryForm form(scheduler);
  NoTray tray;
  if (isatty(STDOUT_FILENO))
    form.timedis.OnShown([](const std::string& text) { std::cout << text << std::endl; });
  Panel806 panel(form, {*board.control, store, *board.clock, tray, notices});
  RunConsoleLoop(scheduler, StopOnSignals());
  form.window.Close();
  return 0;
}

}  // namespace
}  // namespace zr806

int main(int argc, char** argv) {
  using namespace zr806;
  // Installed setuid or setgid, it would create and write files that the user's
  // environment names, as someone else.
  if (getuid() != geteuid() || getgid() != getegid()) {
    std::cerr << "zr806: refusing to run setuid or setgid; see README, \"A real board\"."
              << std::endl;
    return 1;
  }
  QCoreApplication::setApplicationName("zr806");
  QCoreApplication::setApplicationVersion(ZR806_VERSION);
  SteadyClock mono;
  StderrNotices notices;
  // Decided before anything of Qt's GUI exists: Qt aborts when it cannot reach a display.
  const FrontEnd front = ChooseFrontEnd();
  BoardChoice board = ChooseBoard(LoadBoardConfig(BoardConfigPath()), mono, notices, std::cout);
  QSettingsStore store(notices);
  if (front.desktop) {
    auto tray = [&notices]() -> std::unique_ptr<ShellTray> {
      return std::make_unique<qt::QtShellTray>(notices);
    };
    return RunDesktop(argc, argv, {*board.control, store, *board.clock, notices, tray});
  }
  notices.Tell("zr806: " + front.reason + "; running without a window.");
  return RunHeadless(board, store, notices, mono);
}
