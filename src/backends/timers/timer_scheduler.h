#pragma once
// Timers with form semantics, scheduled on a monotonic clock and fired by
// whoever drives the loop: the real-time console loop, or a test in simulated time.
#include <functional>
#include <optional>
#include <vector>

#include "platform/monotonic.h"
#include "platform/toolkit.h"

namespace zr806 {

class TimerScheduler;

class ScheduledTimer final : public Timer {
 public:
  ScheduledTimer(TimerScheduler& scheduler, std::int32_t intervalMs, bool enabled);
  ~ScheduledTimer() override;

  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }
  void SetInterval(std::int32_t ms) override { interval_ = ms; }
  std::int32_t Interval() const override { return interval_; }
  MonoTime Due() const override { return due_; }
  void OnTimer(std::function<void()> handler) override { handler_ = std::move(handler); }
  void FireNextAt(MonoTime due) override;

 private:
  friend class TimerScheduler;
  void Fire();

  TimerScheduler& scheduler_;
  std::int32_t interval_;
  bool enabled_ = false;
  bool restarted_ = false;
  bool firing_ = false;
  std::optional<MonoTime> next_;  // asked for by the handler being delivered
  MonoTime due_{};
  std::function<void()> handler_;
};

class TimerScheduler {
 public:
  explicit TimerScheduler(const MonotonicClock& clock) : clock_(clock) {}

  const MonotonicClock& clock() const { return clock_; }
  // The earliest instant at which an enabled timer is due.
  std::optional<MonoTime> NextDue() const;
  // Fires, in order of their due instants, every timer due at or before now.
  // Each timer fires at most once a call. Not to be called from a handler.
  void FireDue();
  // Runs whenever a timer is enabled (it then has a new due instant), so that a
  // loop asleep until a later instant can wake sooner. Inside FireDue too.
  void OnEnabled(std::function<void()> handler) { onEnabled_ = std::move(handler); }
  // Descriptors the loop waits on beside the timers, and what runs when each is
  // readable (a later call for the same descriptor replaces its handler).
  struct Watched {
    int fd;
    std::function<void()> onReadable;
    MonoTime restsUntil{};  // left out of the wait until then
  };
  void Watch(int fd, std::function<void()> onReadable) {
    for (auto& w : watched_)
      if (w.fd == fd) {
        w.onReadable = std::move(onReadable);
        return;
      }
    watched_.push_back({fd, std::move(onReadable)});
  }
  const std::vector<Watched>& watched() const { return watched_; }
  // Leaves `fd` out of the wait until `until`: a descriptor readable at every
  // round (a flood of requests) would otherwise keep the loop from sleeping.
  void Rest(int fd, MonoTime until) {
    for (auto& w : watched_)
      if (w.fd == fd) w.restsUntil = until;
  }
  void Readable(int fd) {
    for (std::size_t i = 0; i < watched_.size(); ++i)
      if (watched_[i].fd == fd && watched_[i].onReadable) {
        // A copy: the handler may watch another descriptor, which may move this one.
        const auto handler = watched_[i].onReadable;
        handler();
        return;
      }
  }

 private:
  friend class ScheduledTimer;
  const MonotonicClock& clock_;
  std::vector<ScheduledTimer*> timers_;
  // The timers one FireDue call fires, kept between calls: it runs every millisecond
  // and should not allocate each time.
  std::vector<ScheduledTimer*> firing_;
  std::function<void()> onEnabled_;
  std::vector<Watched> watched_;
};

}  // namespace zr806
