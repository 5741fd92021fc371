#pragma once
// One QApplication for the Qt tests, on the offscreen platform unless told
// otherwise, and ways to let its loop run.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

namespace zr806::test {

inline QApplication& App() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "zr806_qt_tests";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process, reachable, as the program keeps its own.
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the loop for `ms` milliseconds.
inline void RunLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the loop until `done` or `ms` pass; true when done.
template <class Done>
bool RunLoopUntil(Done done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    RunLoopFor(1);
  }
  return true;
}

}  // namespace zr806::test
