#pragma once
// The PC's own clocks, read and never set: how far the PC is from the board, and
// the board's rate against a clock no time daemon slews.
#include <optional>

#include "platform/monotonic.h"
#include "platform/system_clock.h"

namespace zr806 {

class PcClock {
 public:
  virtual ~PcClock() = default;
  // The PC's time of day at monotonic instant `at` less the local time of day
  // `tod`, on the date that puts the two nearest: positive when the PC is ahead.
  // Nothing for a field out of range or a time in a skipped hour.
  virtual std::optional<MonoTime> OffsetFrom(TimeOfDay tod, MonoTime at) const = 0;
  // CLOCK_MONOTONIC_RAW at monotonic instant `at` (a time daemon slews the
  // monotonic clock's rate, never the raw one's).
  virtual MonoTime RawAt(MonoTime at) const = 0;
};

}  // namespace zr806
