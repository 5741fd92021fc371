#pragma once
// One sample for chrony's SOCK reference clock: the datagram chronyd reads, a
// timeval, the offset, pulse, leap, padding and a magic number, in this machine's
// own layout (40 bytes on amd64). Standard C++ and POSIX only, so that whatever
// carries samples to chronyd can share it.
#include <cstdint>
#include <vector>

namespace zr806::chrony {

struct Sample {
  std::int64_t tvNs = 0;  // the PC's time the sample is for (CLOCK_REALTIME, ns since the epoch)
  double offset = 0;      // the true time less the PC's at tv, in seconds
  int leap = 0;           // 0 none, 1 a second inserted at the end of the day, 2 deleted
};

// The datagram. tv is cut to whole microseconds, which moves the sample's instant
// and not its offset. pulse is 0: the sample carries the whole time.
std::vector<unsigned char> EncodeSample(const Sample& sample);

}  // namespace zr806::chrony
