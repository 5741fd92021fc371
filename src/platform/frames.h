#pragma once
// A finished frame of the board's handshake, and what takes frames: what the
// board said, and when its end was seen.
#include <optional>

#include "platform/monotonic.h"
#include "platform/system_clock.h"

namespace zr806 {

// Two polls of the status register: the frame had not ended at `after` and had by
// `by`. Equal when nothing better is known (the first poll, or one after a stall).
struct PollWindow {
  MonoTime after{};
  MonoTime by{};
};

struct Frame {
  // The board's time plus one second, field by field as TimeString shows it; a
  // field the board sent out of range stays out of range.
  TimeOfDay time;
  // The polls between which the frame ended; the lag started at `window.by`.
  PollWindow window;
  // When it is taken to have ended, if better known than the window's middle.
  std::optional<MonoTime> ended{};
  // False for a frame that is shown, never set: one served not whole or not
  // fresh, that came after its set was due, or whose end was not time-stamped
  // finely enough (its timing edge not seen densely where it was predicted).
  bool settable = true;
};

// Takes every frame whose lag ran its course, at the lag's firing.
class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  // `begins`: the monotonic instant at which the board's second `frame.time` began
  // (the instant a set is made for), now or a little before (a late firing).
  // Runs on the loop thread on every firing and must not block.
  virtual void TakeFrame(const Frame& frame, MonoTime begins) = 0;
};

}  // namespace zr806
