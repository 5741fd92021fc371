#pragma once
// Frames that come ready-made from whoever reads the board (the access service),
// for a panel that has no registers of its own to poll.
#include <cstdint>
#include <functional>

#include "platform/monotonic.h"
#include "platform/system_clock.h"

namespace zr806 {

struct ServedFrame {
  TimeOfDay time;  // the board's time plus one second, as the handshake makes it
  MonoTime end{};  // CLOCK_MONOTONIC: where the reader placed the frame's end
  std::uint32_t sequence = 0;
  bool settable = false;  // whole and fresh: a set may be asked for it
  // CLOCK_BOOTTIME - CLOCK_MONOTONIC at its end (MonotonicClock::SinceBoot() -
  // Now()): it grows by the length of each suspend since.
  MonoTime asleep{};
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The descriptor the loop waits on, the same for the source's whole life:
  // readable when something came.
  virtual int Descriptor() const = 0;
  // The loop found it readable: each frame that came goes to the handler, in order.
  virtual void Readable() = 0;
  virtual void OnFrame(std::function<void(const ServedFrame&)> handler) = 0;
  // Once a second: a lost source is sought again.
  virtual void Tick() = 0;
};

}  // namespace zr806
