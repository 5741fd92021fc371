// A minimal QtCore program of the headless program's kind: the event loop, the
// per-user settings file read once as text (as the program reads it: no QSettings), the board's
// status read once and released, then polled every 1 ms. The board is the simulated one, or with
// --device PATH
// --base N a file read as the port board reads /dev/port (what the start-up
// timing watches). Says how many polls a second it made when it ends.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "backends/sim/sim_board.h"
#include "platform/monotonic.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  using namespace zr806;
  const char* device = nullptr;
  off_t base = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--device")) device = argv[i + 1];
    if (!std::strcmp(argv[i], "--base")) base = std::strtol(argv[i + 1], nullptr, 0);
  }
  QCoreApplication app(argc, argv);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  const char* home = std::getenv("XDG_CONFIG_HOME");
  QFile settings(QString::fromLocal8Bit(home ? home : "/nonexistent") + "/zr806/zr806.ini");
  if (settings.open(QIODevice::ReadOnly)) (void)settings.readAll();
  SteadyClock mono;
  SimBoard sim(SimBoard::Source(TimeOfDay{13, 37, 10}, mono));
  const int fd = device ? open(device, O_RDWR | O_CLOEXEC) : -1;
  std::function<int()> read = [&] { return sim.ReadRegister(0); };
  if (fd >= 0)
    read = [&] {
      unsigned char byte = 0;
      return pread(fd, &byte, 1, base) == 1 ? byte : -1;
    };
  volatile int sink = read();
  if (fd >= 0) {
    const unsigned char release = 0;
    (void)!pwrite(fd, &release, 1, base);
  }
  const MonoTime began = mono.Now();
  unsigned long long polls = 0;
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    sink = read();
    ++polls;
    if (gStop) QCoreApplication::quit();
  });
  poll.start(1);
  const int status = QCoreApplication::exec();
  (void)sink;
  const double ran = std::chrono::duration<double>(mono.Now() - began).count();
  std::fprintf(stderr, "polls/s %.1f\n", ran > 0 ? static_cast<double>(polls) / ran : 0.0);
  return status;
}
