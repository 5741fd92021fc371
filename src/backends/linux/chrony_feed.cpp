/*
 * Turns each frame into one clock sample for chronyd. TakeFrame() carries the PC's time back to
 * the frame's beginning, has ComputeClockTarget() put a date to the board's time, and hands the
 * encoded difference to Send(). Send() opens the socket when there is none, keeps it for later
 * frames, and records how the attempt ended.
 */
#include "backends/linux/chrony_feed.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "backends/linux/chrony_sample.h"
#include "backends/linux/clock_target.h"
#include "posix/unix_address.h"

namespace zr806 {
namespace {

MonoTime Read(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

class LinuxClockReader final : public ClockReader {
 public:
  ClockReading Read() const override {
    ClockReading r;
    // Qualified because the member Read() hides the free function.
    r.mono = zr806::Read(CLOCK_MONOTONIC);
    r.realtimeNs = zr806::Read(CLOCK_REALTIME).count();
    return r;
  }
};

}  // namespace

const ClockReader& LinuxClocks() {
  static const LinuxClockReader reader;
  return reader;
}

ChronyFeed::ChronyFeed(std::string socketPath, const ClockReader& clocks, Notices& notices)
    : path_(std::move(socketPath)), clocks_(clocks), notices_(notices) {}

ChronyFeed::~ChronyFeed() {
  if (fd_ >= 0) close(fd_);
}

SetResult ChronyFeed::SetLocalTimeOfDay(TimeOfDay, MonoTime) { return {SetResult::Kind::Set, {}}; }

void ChronyFeed::TakeFrame(const Frame& frame, MonoTime begins) {
  const ClockReading now = clocks_.Read();
  // A frame that began at 10.000 s and is handled at 10.030 s takes 30 ms off the PC's time. A
  // beginning still ahead counts as no lateness.
  const std::int64_t lateness = std::max<std::int64_t>(0, (now.mono - begins).count());
  // The PC's time and the board's, both at `begins`.
  const std::int64_t tvNs = now.realtimeNs - lateness;
  // Lateness is 0 here because tvNs already lies at `begins`; passing it again would count it
  // twice.
  const ClockTarget board = ComputeClockTarget(tvNs, frame.time, 0);
  if (board.kind != ClockTarget::Kind::Set) return;
  const chrony::Sample sample{tvNs, static_cast<double>(board.realtimeNs - tvNs) / 1e9, 0};
  const auto bytes = chrony::EncodeSample(sample);
  Send(bytes.data(), bytes.size());
}

void ChronyFeed::Send(const void* data, std::size_t size) {
  // Non-blocking, so a full receive queue loses this sample instead of stalling the caller. If no
  // socket could be made, the next frame tries again.
  if (fd_ < 0) fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int error = fd_ < 0 ? errno : 0;
  // chronyd remakes its socket at every start: each datagram goes to the path.
  const auto to = UnixAddress(path_);
  if (!to) {
    error = ENAMETOOLONG;
  } else if (fd_ >= 0) {
    const ssize_t sent =
        sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to);
    // A short send leaves errno unset, so it gets an error of its own.
    if (sent != static_cast<ssize_t>(size)) error = sent < 0 ? errno : EMSGSIZE;
  }
  failure_ = error != 0 ? std::strerror(error) : "";
  if (error == 0) ++sent_;
  if (error != 0) {
    failing_.Tell(notices_, "cannot send samples to chrony at " + path_ + " (" +
                                std::strerror(error) +
                                "); they are dropped until it takes them. See CHRONY in "
                                "zr806-board.conf(5).");
    return;
  }
  if (failing_.told()) {
    notices_.Tell("samples reach chrony at " + path_ + " again.");
    failing_.Clear();
  }
}

}  // namespace zr806
