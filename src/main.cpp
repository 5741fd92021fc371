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
#include "platform/linux/board_config.h"
#include "platform/linux/missing_board.h"
#include "platform/linux/port_board.h"
#include "platform/linux/real_clock.h"
#include "platform/qt/core/qsettings_store.h"
#include "platform/qt/desktop.h"
#include "platform/qt/qt_shell_tray.h"
#include "platform/sim/dry_run_clock.h"
#include "platform/sim/sim_board.h"

namespace zr806 {
namespace {

struct Board {
  std::unique_ptr<HardwareAccess> control;
  std::unique_ptr<SystemClock> clock;
};

// A real board sets the real clock; anything else only says what it would set.
Board PickBoard(const MonotonicClock& mono, Notices& notices) {
  const std::string path = BoardConfigPath();
  const BoardConfigLoad load = LoadBoardConfig(path);
  if (!load.config) {
    notices.Tell(load.error);
    return {std::make_unique<MissingBoard>(), std::make_unique<DryRunClock>(std::cout)};
  }
  const BoardConfig& config = *load.config;
  if (config.kind == BoardConfig::Kind::Port)
    return {std::make_unique<PortBoard>(config.base, config.device, notices),
            std::make_unique<RealClock>(mono)};
  return {std::make_unique<SimBoard>(SimBoard::Source(config.start, mono)),
          std::make_unique<DryRunClock>(std::cout)};
}

int RunHeadless(Board& board, SettingsStore& store, Notices& notices, const MonotonicClock& mono) {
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
  QCoreApplication::setApplicationName("zr806");
  QCoreApplication::setApplicationVersion(ZR806_VERSION);
  SteadyClock mono;
  StderrNotices notices;
  // Decided before anything of Qt's GUI exists: Qt aborts when it cannot reach a display.
  const FrontEnd front = ChooseFrontEnd();
  Board board = PickBoard(mono, notices);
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
