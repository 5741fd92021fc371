#pragma once
// Monotonic time: what timers are scheduled on and what the clock set measures its
// own lateness against. Real backends use CLOCK_MONOTONIC (std::chrono::steady_clock);
// tests advance a fake by hand.
#include <time.h>

#include <chrono>

namespace zr806 {

using MonoTime = std::chrono::nanoseconds;  // since an arbitrary fixed origin

// The same instant as CLOCK_MONOTONIC's timespec, for an absolute wait on it.
inline timespec ToTimespec(MonoTime t) {
  const auto ns = t.count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonoTime Now() const = 0;
  // The same time counting the machine's suspends too (CLOCK_BOOTTIME), from an
  // origin of its own: only differences of (SinceBoot() - Now()) mean anything,
  // and that grows by the length of each suspend. A clock that cannot tell never
  // sleeps.
  virtual MonoTime SinceBoot() const { return Now(); }
};

class SteadyClock final : public MonotonicClock {
 public:
  MonoTime Now() const override {
    return std::chrono::duration_cast<MonoTime>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  MonoTime SinceBoot() const override {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};

}  // namespace zr806
