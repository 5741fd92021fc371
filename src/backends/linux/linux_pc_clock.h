#pragma once
// The PC's clocks as Linux keeps them, read together; and the process's wake-ups.
#include <cstdint>

#include "platform/pc_clock.h"

namespace zr806 {

class LinuxPcClock final : public PcClock {
 public:
  // CLOCK_REALTIME in the process's time zone (TZ), placed at `at` on
  // CLOCK_MONOTONIC.
  std::optional<MonoTime> OffsetFrom(TimeOfDay tod, MonoTime at) const override;
  MonoTime RawAt(MonoTime at) const override;
};

// Context switches of the whole process so far, voluntary or not: each is a
// wake-up (what powertop counts).
std::uint64_t ProcessWakeups();

}  // namespace zr806
