#pragma once
// A form's timer on the Qt loop. QTimer's own start() and setInterval() restart a
// running timer and it keeps no due instant, so each firing is armed here as a
// precise single shot towards a due instant kept on CLOCK_MONOTONIC.
#include <QTimer>
#include <functional>

#include "platform/monotonic.h"
#include "platform/toolkit.h"

namespace zr806::qt {

class QtTimer final : public Timer {
 public:
  QtTimer(std::int32_t intervalMs, bool enabled);

  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }
  void SetInterval(std::int32_t ms) override { interval_ = ms; }
  std::int32_t Interval() const override { return interval_; }
  MonoTime Due() const override { return due_; }
  void OnTimer(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  void Arm();
  void Fire();
  MonoTime Period() const;

  SteadyClock clock_;
  QTimer timer_;
  std::int32_t interval_;
  bool enabled_ = false;
  bool restarted_ = false;
  MonoTime due_{};
  std::function<void()> handler_;
};

}  // namespace zr806::qt
