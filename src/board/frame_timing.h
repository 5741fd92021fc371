#pragma once
// When the board's frame ended, from the polls that saw its edges.
//
// Every edge the program sees it answers with a write in the same poll. An edge
// that may have come within kAnswer of that write (at the very next poll, or at
// any poll that follows it that closely) counts as caused by it (a board that
// answers at once): it carries no timing of the board's, and it came at the
// write. The board's own timing is in the other edges, e.g. a frame's first rise
// after an idle gap. A frame that ends in a chain of caused edges is placed where
// polls every millisecond would have ended it, counted from the chain's first
// edge, however fast the polls ran, so that a poll the program saw was late does
// not move it (the board waited for it); the chain's first edge is then the one
// that times the frame, else its own last edge does.
#include <chrono>
#include <optional>

#include "platform/frames.h"
#include "platform/monotonic.h"

namespace zr806 {

class FrameTiming {
 public:
  // A poll this long after the one before means the loop stalled (or the machine
  // slept): where in that time an edge came says little, so an edge seen then is
  // taken as just now, and the end of a frame seen then too.
  static constexpr MonoTime kMaxWindow = std::chrono::milliseconds(10);
  // More lateness than this in one chain is taken as it came. What it guards
  // against: a board that ends its frames at a fixed point of its own, whose end
  // came just after a write that was late by this much past the chain's first
  // edge, would be placed back by as much. The simulated board that ends its
  // frames at S + 350 ms needs about 145 ms of lateness for that.
  static constexpr MonoTime kMaxCorrection = std::chrono::milliseconds(20);
  // A board that answers a write within this still answers it, however many
  // polls came between; an edge later than that is the board's own. Half the
  // nominal period, so that polls every millisecond count as today.
  static constexpr MonoTime kAnswer = std::chrono::microseconds(500);

  explicit FrameTiming(MonoTime period) : period_(period) {}

  // The window of a poll at `now`: from the poll before, or just now after a
  // stall or at the first poll.
  PollWindow WindowAt(MonoTime now) const { return {Known(now) ? *lastPoll_ : now, now}; }

  // Each poll, in order, begun at `now` and done at `done` (its reads came in
  // between), and whether it saw an edge. At a frame's end, the instant the frame
  // is taken to have ended: at most now (a chain polled faster than every
  // millisecond: where such polls would have ended it), and no more than
  // kMaxWindow + kMaxCorrection before it.
  std::optional<MonoTime> Poll(MonoTime now, bool edge, bool frameEnds,
                               std::optional<MonoTime> done = std::nullopt);
  // From the start of the poll before to the end of the one that saw it: where
  // came the edge that timed the last frame to end. A poll held up after it began
  // widens it.
  PollWindow TimingEdge() const { return timingEdge_; }

 private:
  bool Known(MonoTime now) const { return lastPoll_ && now - *lastPoll_ <= kMaxWindow; }

  MonoTime period_;
  std::optional<MonoTime> lastPoll_;
  std::optional<MonoTime> wrote_;  // the last poll that saw an edge, and so wrote
  // The chain's first edge, mid-window; none when its window was not known.
  std::optional<MonoTime> first_;
  PollWindow firstWindow_;
  int caused_ = 0;  // caused edges since it
  PollWindow timingEdge_;
};

}  // namespace zr806
