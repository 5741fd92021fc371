/*
 * Packs a sample into the bytes chronyd reads, splitting its nanoseconds into whole seconds and
 * microseconds.
 */
#include "backends/linux/chrony_sample.h"

#include <sys/time.h>

#include <cstring>

namespace zr806::chrony {
namespace {

constexpr int kMagic = 0x534f434b;  // "SOCK"

// chronyd's struct, field for field.
struct Wire {
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};

}  // namespace

std::vector<unsigned char> EncodeSample(const Sample& sample) {
  constexpr std::int64_t kNsPerUs = 1000, kUsPerS = 1'000'000;
  std::int64_t us = sample.tvNs / kNsPerUs;
  if (sample.tvNs % kNsPerUs < 0) --us;  // towards the past, never into chronyd's future
  Wire wire{};
  // Before the epoch the remainder is negative, so a second is borrowed to keep tv_usec in 0 to
  // 999999: tvNs -1 gives us -1, then tv_sec -1 and tv_usec 999999.
  wire.tv.tv_sec = static_cast<time_t>(us / kUsPerS - (us % kUsPerS < 0));
  wire.tv.tv_usec = static_cast<suseconds_t>((us % kUsPerS + kUsPerS) % kUsPerS);
  wire.offset = sample.offset;
  wire.leap = sample.leap;
  wire.magic = kMagic;
  std::vector<unsigned char> bytes(sizeof wire);
  std::memcpy(bytes.data(), &wire, sizeof wire);
  return bytes;
}

}  // namespace zr806::chrony
