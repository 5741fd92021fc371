#include "backends/qt/qt_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace zr806::qt {

QtTimerLoop::QtTimerLoop() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Wake(); });
  scheduler_.OnEnabled([this] {
    // After FireDue the earliest instant is armed anyway.
    if (firing_) return;
    const std::optional<MonoTime> next = scheduler_.NextDue();
    if (next && (!armed_ || *next < *armed_)) Arm();
  });
}

void QtTimerLoop::Watch(int fd, std::function<void()> handler) {
  watched_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(watched_.get(), &QSocketNotifier::activated,
                   [handler = std::move(handler)] { handler(); });
}

QtTimerLoop::~QtTimerLoop() {
  watched_.reset();
  notifier_.reset();
  close(fd_);
}

void QtTimerLoop::Arm() {
  armed_ = scheduler_.NextDue();
  itimerspec alarm{};  // all zero: disarmed
  if (armed_) {
    alarm.it_value = ToTimespec(*armed_);
    // Zero would disarm: an instant at the clock's origin is long past anyway.
    if (alarm.it_value.tv_sec == 0 && alarm.it_value.tv_nsec == 0) alarm.it_value.tv_nsec = 1;
  }
  timerfd_settime(fd_, TFD_TIMER_ABSTIME, &alarm, nullptr);
}

void QtTimerLoop::Wake() {
  if (firing_) {
    // A nested loop inside a handler: quiet the fd until the outer firing ends.
    const itimerspec off{};
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &off, nullptr);
    armed_.reset();
    return;
  }
  // Re-armed even when a handler throws, or the timers would stop for good.
  struct Firing {
    QtTimerLoop& loop;
    explicit Firing(QtTimerLoop& l) : loop(l) { loop.firing_ = true; }
    ~Firing() {
      loop.firing_ = false;
      loop.Arm();
    }
  } firing(*this);
  scheduler_.FireDue();
}

}  // namespace zr806::qt
