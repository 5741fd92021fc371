#pragma once
// What the real clock must be set to so that it reads a given local time of day.
// Pure arithmetic on the process's time zone (TZ), so it can be tested without
// touching the clock.
#include <cstdint>
#include <string>

#include "platform/system_clock.h"

namespace zr806 {

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

struct ClockTarget {
  enum class Kind { Set, NotSet };
  Kind kind = Kind::NotSet;
  std::int64_t realtimeNs = 0;  // CLOCK_REALTIME to set, ns since the epoch (Set only)
  std::string reason;           // why not (NotSet only)
};

// `nowRealtimeNs`: CLOCK_REALTIME read just now. `tod`: the local time of day the
// clock should have shown, to the nanosecond, `latenessNs` ago (negative counts
// as 0). The date is the local yesterday, today or tomorrow that puts `tod`
// nearest to now; of the two instants of a repeated hour, the nearer one.
// NotSet when a field is out of range or `tod` falls in a skipped hour.
ClockTarget ComputeClockTarget(std::int64_t nowRealtimeNs, TimeOfDay tod, std::int64_t latenessNs);

}  // namespace zr806
