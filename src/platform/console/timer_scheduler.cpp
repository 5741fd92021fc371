/*
 * Keeps a list of live timers: the loop sleeps until NextDue, then FireDue runs the due handlers,
 * earliest first, and these may switch timers on or off meanwhile.
 */
#include "platform/console/timer_scheduler.h"

#include <algorithm>
#include <chrono>

namespace zr806 {

namespace {
MonoTime Millis(std::int32_t ms) { return std::chrono::milliseconds(ms); }
}  // namespace

ScheduledTimer::ScheduledTimer(TimerScheduler& scheduler, std::int32_t intervalMs, bool enabled)
    : scheduler_(scheduler), interval_(intervalMs) {
  scheduler_.timers_.push_back(this);
  SetEnabled(enabled);
}

ScheduledTimer::~ScheduledTimer() { std::erase(scheduler_.timers_, this); }

void ScheduledTimer::SetEnabled(bool enabled) {
  if (enabled && !enabled_) {
    due_ = scheduler_.clock_.Now() + Millis(interval_);
    restarted_ = true;
  }
  enabled_ = enabled;
}

void ScheduledTimer::Fire(MonoTime now) {
  // Due() stays the instant of this firing while its handler runs.
  const MonoTime fired = due_;
  restarted_ = false;
  if (handler_) handler_();
  // A handler that switched the timer off and on has already set due_. Otherwise, with an interval
  // of 650, a firing due at 1000 and seen at 1010 gives 1650; seen at 1700 it gives 2350.
  if (enabled_ && !restarted_) {
    due_ = fired + Millis(interval_);
    if (due_ <= now) due_ = now + Millis(interval_);  // missed periods are skipped
  }
}

std::optional<MonoTime> TimerScheduler::NextDue() const {
  std::optional<MonoTime> next;
  for (const auto* t : timers_)
    if (t->enabled_ && (!next || t->due_ < *next)) next = t->due_;
  return next;
}

void TimerScheduler::FireDue() {
  const MonoTime now = clock_.Now();
  std::vector<ScheduledTimer*> due;
  for (auto* t : timers_)
    if (t->enabled_ && t->due_ <= now) due.push_back(t);
  std::stable_sort(due.begin(), due.end(),
                   [](const ScheduledTimer* a, const ScheduledTimer* b) { return a->due_ < b->due_; });
  for (auto* t : due) {
    // An earlier handler in this pass may have disabled or restarted this timer, so it is tested
    // again.
    if (t->enabled_ && t->due_ <= now) t->Fire(now);
  }
}

}  // namespace zr806
