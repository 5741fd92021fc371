// A minimal Qt Widgets program of the desktop program's kind: a hidden window, a
// tray icon, the simulated board polled every 1 ms.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "platform/monotonic.h"
#include "platform/sim/sim_board.h"

int main(int argc, char** argv) {
  using namespace zr806;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget window;
  window.setWindowTitle("baseline");
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::darkGreen);
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip("baseline");
  tray.show();
  SteadyClock mono;
  SimBoard board(SimBoard::Source(TimeOfDay{13, 37, 10}, mono));
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, [&] { (void)board.ReadRegister(0); });
  poll.start(1);
  return QApplication::exec();
}
