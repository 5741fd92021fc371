#pragma once
// The PC's real clock, set with clock_settime(CLOCK_REALTIME): needs CAP_SYS_TIME.
#include "platform/monotonic.h"
#include "platform/system_clock.h"

namespace zr806 {

class RealClock final : public SystemClock {
 public:
  explicit RealClock(const MonotonicClock& mono) : mono_(mono) {}

  // Refused carries the system's own words (strerror) when clock_settime fails.
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override;

 private:
  const MonotonicClock& mono_;
};

}  // namespace zr806
