#pragma once
// The board as a reference clock for chrony: every frame becomes one sample on
// chronyd's SOCK socket, and chronyd disciplines the PC's clock. As the system
// clock it sets nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/frames.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/system_clock.h"

namespace zr806 {

inline constexpr const char* kDefaultChronySocket = "/run/chrony.clk.zr806.sock";

// The clocks a sample is made from, read together.
struct ClockReading {
  MonoTime mono{};            // the monotonic clock the timers run on
  std::int64_t realtimeNs{};  // the PC's time, ns since the epoch
};

class ClockReader {
 public:
  virtual ~ClockReader() = default;
  virtual ClockReading Read() const = 0;
};

// CLOCK_MONOTONIC and CLOCK_REALTIME.
const ClockReader& LinuxClocks();

class ChronyFeed final : public SystemClock, public FrameConsumer {
 public:
  ChronyFeed(std::string socketPath, const ClockReader& clocks, Notices& notices);
  ~ChronyFeed() override;
  ChronyFeed(const ChronyFeed&) = delete;
  ChronyFeed& operator=(const ChronyFeed&) = delete;

  // Nothing to do: chronyd sets the clock from the samples.
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override;
  bool Steps() const override { return false; }

  // One datagram, at most, for the frame: tv is the PC's time at `begins`, so it
  // never lies in chronyd's future. None for a time out of range or in a skipped
  // hour. A failed send is told once, and the return once. (A lag that spanned a
  // suspend never reaches here: the panel drops its firing.)
  void TakeFrame(const Frame& frame, MonoTime begins) override;

  const std::string& path() const { return path_; }
  std::uint64_t sent() const { return sent_; }
  // Why the last sample did not reach chronyd; empty when it did.
  const std::string& failure() const { return failure_; }

 private:
  void Send(const void* data, std::size_t size);

  std::string path_;
  const ClockReader& clocks_;
  Notices& notices_;
  int fd_ = -1;
  NoticeLatch failing_;
  std::uint64_t sent_ = 0;
  std::string failure_;
};

}  // namespace zr806
