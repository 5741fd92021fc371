#pragma once
// The form's timers on the Qt loop: the shared timer scheduler, woken by a timerfd
// on CLOCK_MONOTONIC that a socket notifier watches. QTimer works in whole
// milliseconds and reschedules a late periodic timer from the moment it ran,
// which gave about 880 firings a second at 1 ms; a timerfd armed at the absolute
// due instant keeps the period.
#include <functional>
#include <memory>
#include <optional>

#include "backends/timers/timer_scheduler.h"
#include "platform/monotonic.h"

class QSocketNotifier;

namespace zr806::qt {

// Needs a QCoreApplication; timers on it fire on the thread that made it. A timer
// handler that runs a nested loop gets no firings inside it (the scheduler does not
// re-enter); they come once the handler returns.
class QtTimerLoop {
 public:
  QtTimerLoop();  // throws std::system_error when no timerfd can be had
  ~QtTimerLoop();
  QtTimerLoop(const QtTimerLoop&) = delete;
  QtTimerLoop& operator=(const QtTimerLoop&) = delete;

  TimerScheduler& scheduler() { return scheduler_; }
  const MonotonicClock& clock() const { return clock_; }
  // Runs `handler` whenever `fd` is readable (one descriptor; a later call replaces it).
  void Watch(int fd, std::function<void()> handler);

 private:
  // Sets the timerfd to the earliest due instant (or disarms it), which also
  // clears a pending expiry: no read is needed.
  void Arm();
  void Wake();

  SteadyClock clock_;  // CLOCK_MONOTONIC, as the timerfd
  TimerScheduler scheduler_{clock_};
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QSocketNotifier> watched_;
  std::optional<MonoTime> armed_;
  bool firing_ = false;
};

}  // namespace zr806::qt
