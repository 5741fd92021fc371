// A minimal QtCore program of the headless program's kind: the event loop, the
// per-user settings file read once, and the simulated board polled every 1 ms.
#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include "platform/monotonic.h"
#include "platform/sim/sim_board.h"

int main(int argc, char** argv) {
  using namespace zr806;
  QCoreApplication app(argc, argv);
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "zr806", "zr806");
  (void)settings.value("Startup/UpdatePeriod", "60");
  SteadyClock mono;
  SimBoard board(SimBoard::Source(TimeOfDay{13, 37, 10}, mono));
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, [&] { (void)board.ReadRegister(0); });
  poll.start(1);
  return QCoreApplication::exec();
}
