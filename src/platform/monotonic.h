#pragma once
// Monotonic time: what timers are scheduled on and what the clock set measures its
// own lateness against. Real backends use CLOCK_MONOTONIC (std::chrono::steady_clock);
// tests advance a fake by hand.
#include <chrono>

namespace zr806 {

using MonoTime = std::chrono::nanoseconds;  // since an arbitrary fixed origin

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonoTime Now() const = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  MonoTime Now() const override {
    return std::chrono::duration_cast<MonoTime>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace zr806
