#include "backends/timers/timer_scheduler.h"

#include <algorithm>
#include <chrono>

namespace zr806 {

namespace {
// An interval below 1 ms would fire without end at one instant.
MonoTime Millis(std::int32_t ms) { return std::chrono::milliseconds(std::max(ms, 1)); }
}  // namespace

ScheduledTimer::ScheduledTimer(TimerScheduler& scheduler, std::int32_t intervalMs, bool enabled)
    : scheduler_(scheduler), interval_(intervalMs) {
  scheduler_.timers_.push_back(this);
  scheduler_.firing_.reserve(scheduler_.timers_.size());
  SetEnabled(enabled);
}

ScheduledTimer::~ScheduledTimer() {
  std::erase(scheduler_.timers_, this);
  // A round under way may still list it.
  std::replace(scheduler_.firing_.begin(), scheduler_.firing_.end(), this,
               static_cast<ScheduledTimer*>(nullptr));
}

void ScheduledTimer::SetEnabled(bool enabled) {
  if (enabled && !enabled_) {
    due_ = scheduler_.clock_.Now() + Millis(interval_);
    restarted_ = true;
    enabled_ = true;
    if (scheduler_.onEnabled_) scheduler_.onEnabled_();
    return;
  }
  enabled_ = enabled;
}

void ScheduledTimer::FireNextAt(MonoTime due) {
  if (firing_) {
    next_ = due;
    return;
  }
  if (!enabled_) return;
  due_ = due;
  if (scheduler_.onEnabled_) scheduler_.onEnabled_();
}

void ScheduledTimer::Fire() {
  // Due() stays the instant of this firing while its handler runs.
  const MonoTime fired = due_;
  restarted_ = false;
  next_.reset();
  firing_ = true;
  try {
    if (handler_) handler_();
  } catch (...) {
    firing_ = false;
    // A handler that throws every time must not be fired again at once, forever.
    if (enabled_ && !restarted_) due_ = scheduler_.clock_.Now() + Millis(interval_);
    throw;
  }
  firing_ = false;
  if (enabled_ && !restarted_ && next_) {
    due_ = *next_;
  } else if (enabled_ && !restarted_) {
    due_ = fired + Millis(interval_);
    // Missed periods are skipped, those the handler itself took included: the
    // next firing comes a period after it, not at once.
    const MonoTime after = scheduler_.clock_.Now();
    if (due_ <= after) due_ = after + Millis(interval_);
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
  firing_.clear();
  // Insertion after equals keeps timers due at the same instant in creation order,
  // as stable_sort would, without its temporary buffer.
  const auto dueBefore = [](MonoTime due, const ScheduledTimer* t) { return due < t->due_; };
  for (auto* t : timers_)
    if (t->enabled_ && t->due_ <= now)
      firing_.insert(std::upper_bound(firing_.begin(), firing_.end(), t->due_, dueBefore), t);
  // By index: a timer created by a handler reserves room here, which may move it.
  for (std::size_t i = 0; i < firing_.size(); ++i) {
    ScheduledTimer* t = firing_[i];
    if (t && t->enabled_ && t->due_ <= now) t->Fire();
  }
}

}  // namespace zr806
