#include "platform/qt/qt_timer.h"

#include <algorithm>
#include <chrono>

namespace zr806::qt {

QtTimer::QtTimer(std::int32_t intervalMs, bool enabled) : interval_(intervalMs) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
  SetEnabled(enabled);
}

MonoTime QtTimer::Period() const { return std::chrono::milliseconds(std::max(interval_, 1)); }

void QtTimer::SetEnabled(bool enabled) {
  if (enabled && !enabled_) {
    enabled_ = true;
    restarted_ = true;
    due_ = clock_.Now() + Period();
    Arm();
  } else if (!enabled && enabled_) {
    enabled_ = false;
    timer_.stop();
  }
}

void QtTimer::Arm() {
  // Whole milliseconds, rounded up: a Qt timer never fires before its time, so
  // neither does this one before due_.
  const MonoTime left = std::max(due_ - clock_.Now(), MonoTime::zero());
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  timer_.start(static_cast<int>(ms));
}

void QtTimer::Fire() {
  if (!enabled_) return;
  const MonoTime fired = due_;  // Due() while the handler runs
  restarted_ = false;
  if (handler_) handler_();
  if (!enabled_ || restarted_) return;
  const MonoTime now = clock_.Now();
  due_ = fired + Period();
  if (due_ <= now) due_ = now + Period();  // missed periods are skipped
  Arm();
}

}  // namespace zr806::qt
