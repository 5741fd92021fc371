#pragma once
// When the board's frame ended, from the polls that saw its edges.
//
// Every edge the program sees it answers with a write in the same poll. An edge
// seen at the very next poll may have been caused by that write (a board that
// answers at once): it carries no timing of the board's, and it came at the
// write. The board's own timing is in the other edges, e.g. a frame's first rise
// after an idle gap. A frame that ends in a chain of caused edges is placed where
// polls on time would have ended it, counted from the chain's first edge, so that
// a poll the program saw was late does not move it (the board waited for it).
#include <chrono>
#include <optional>

#include "platform/frames.h"
#include "platform/monotonic.h"

namespace zr806 {

class FrameTiming {
 public:
  // More lateness than this in one chain is taken as it came: a board that ends
  // its frames at its own fixed point can only end one at a late write after a
  // stall far longer, but a chain is no proof of which board it is.
  static constexpr MonoTime kMaxCorrection = std::chrono::milliseconds(20);

  explicit FrameTiming(MonoTime period) : period_(period) {}

  // Each poll, in order: its window (after == by when the poll before it is not
  // known), and whether it saw an edge. At a frame's end, the instant the frame is
  // taken to have ended, within the window or, for a chain, up to kMaxCorrection
  // before it.
  std::optional<MonoTime> Poll(PollWindow window, bool edge, bool frameEnds);

 private:
  MonoTime period_;
  bool wrote_ = false;  // the last poll saw an edge, and so wrote
  // The chain's first edge, mid-window; none when its window was not known.
  std::optional<MonoTime> first_;
  int caused_ = 0;  // caused edges since it
};

}  // namespace zr806
