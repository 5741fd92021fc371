// Runs RealClock once, for the shim test: `driver H M S latenessNs`, with the shim
// preloaded. Prints "Set|NotSet|Refused<TAB>reason". Built without sanitizers so the
// shim can come first in the library list.
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/linux/real_clock.h"
#include "shim_in_front.h"

namespace {

class FixedMono final : public zr806::MonotonicClock {
 public:
  zr806::MonoTime Now() const override { return std::chrono::seconds(5000); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s H M S latenessNs\n", argv[0]);
    return 2;
  }
  if (!ShimInFront()) {
    std::fprintf(stderr, "%s: clock_settime is not the shim's; not running\n", argv[0]);
    return 3;
  }
  const zr806::TimeOfDay tod{std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
  FixedMono mono;
  zr806::RealClock clock(mono);
  const auto due = mono.Now() - std::chrono::nanoseconds(std::atoll(argv[4]));
  const zr806::SetResult result = clock.SetLocalTimeOfDay(tod, due);
  const char* kind = result.kind == zr806::SetResult::Kind::Set      ? "Set"
                     : result.kind == zr806::SetResult::Kind::NotSet ? "NotSet"
                                                                     : "Refused";
  std::printf("%s\t%s\n", kind, result.reason.c_str());
  return 0;
}
