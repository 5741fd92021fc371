// A minimal Qt tray program of the desktop program's kind: a hidden window, a
// tray icon, the simulated board polled every 1 ms by the desktop program's own
// timer (so that the two differ in everything but the timer mechanism), or every
// MS with --interval MS (a program woken once a second). Says how many polls a
// second it made when it ends.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backends/qt/qt_timer.h"
#include "backends/sim/sim_board.h"
#include "backends/timers/timer_scheduler.h"
#include "platform/monotonic.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  using namespace zr806;
  QApplication app(argc, argv);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget window;
  window.setWindowTitle("baseline");
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::darkGreen);
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip("baseline");
  tray.show();
  qt::QtTimerLoop timers;
  const MonotonicClock& mono = timers.clock();
  SimBoard board(SimBoard::Source(TimeOfDay{13, 37, 10}, mono));
  const MonoTime began = mono.Now();
  unsigned long long polls = 0;
  volatile int sink = 0;
  const int interval =
      argc == 3 && std::string(argv[1]) == "--interval" ? std::max(1, std::atoi(argv[2])) : 1;
  ScheduledTimer poll(timers.scheduler(), interval, false);
  poll.OnTimer([&] {
    sink = board.ReadRegister(0);
    ++polls;
    if (gStop) QCoreApplication::quit();
  });
  poll.SetEnabled(true);
  const int status = QApplication::exec();
  (void)sink;
  const double ran = std::chrono::duration<double>(mono.Now() - began).count();
  std::fprintf(stderr, "polls/s %.1f\n", ran > 0 ? static_cast<double>(polls) / ran : 0.0);
  return status;
}
