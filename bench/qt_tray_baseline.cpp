// The least a Qt tray program of the desktop program's kind can be, on the same
// timer mechanism: a hidden window, a tray icon with a tip, the simulated board
// polled every 1 ms by a timer on the Qt loop's timerfd.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/qt/qt_timer.h"
#include "platform/sim/sim_board.h"

int main(int argc, char** argv) {
  using namespace zr806;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget window;
  window.setWindowTitle("baseline");
  window.winId();
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::darkGreen);
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip("baseline");
  tray.show();
  qt::QtTimerLoop timers;
  SimBoard board(SimBoard::Source(TimeOfDay{13, 37, 10}, timers.clock()));
  ScheduledTimer poll(timers.scheduler(), 1, /*enabled=*/true);
  poll.OnTimer([&] { (void)board.ReadRegister(0); });
  return QApplication::exec();
}
