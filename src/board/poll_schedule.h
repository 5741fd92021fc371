#pragma once
// When to poll next: densely only around the edge that times the board's frame,
// asleep elsewhere.
//
// The board shows its own timing in one edge a frame (FrameTiming's timing edge),
// and its second runs at its own steady rate, so from the last frames that edge
// can be predicted to within microseconds. Between frames the loop sleeps (never
// longer than the longest sleep, so every level the board holds is still seen,
// and ending where the loop wakes anyway); a coarse wake comes well ahead of the
// predicted edge, then a short sleep, then firings a few microseconds apart over
// the last stretch, which time-stamp the edge that finely. An edge the program's write caused is
// answered at once. Wherever the prediction does not hold (at the start, after a
// stall or a resume, an edge not where predicted, a board that stepped its
// second) it polls every millisecond as a periodic timer would, until frames are
// predictable again: the next frame after a missed window or a stall, when its
// edge agrees with those learnt before; two frames after an edge elsewhere.
//
// A frame whose timing edge was seen densely, inside the window predicted for it,
// is timed within microseconds. A frame whose edge fell in a sleep, outside its
// window, or in a poll held up (a window wider than a late millisecond poll's) is
// shown and not set, and so are the frames after it until one is seen densely
// again: they are polled every millisecond, and the set waits for microseconds.
// Frames polled every millisecond at the start, or for long after such a frame
// (a board whose timing is not steady, a loop held up at every edge), are timed
// as before, within half a millisecond, and set; a dense window is tried now and
// then. Polling every millisecond throughout (`everyMs`) times
// every frame.
//
// The leads come from how late this machine wakes (bench/wakeup_main.cpp): a
// sleep of up to 20 ms woke up to 0.33 ms late idle and 4 ms with every core busy,
// a sleep of under a millisecond up to 0.22 ms late idle (p99 0.13 ms).
#include <chrono>
#include <optional>
#include <vector>

#include "platform/frames.h"
#include "platform/monotonic.h"

namespace zr806 {

struct PollPolicy {
  bool everyMs = false;  // poll every millisecond throughout, as a periodic timer
  MonoTime maxSleep = std::chrono::milliseconds(20);
};

class PollSchedule {
 public:
  // A wake this long before the dense stretch, then a short sleep to it: a long
  // sleep wakes later than a short one.
  static constexpr MonoTime kCoarseLead = std::chrono::milliseconds(2);
  // The dense stretch opens this long before the predicted edge (more when the
  // edge it was predicted from was seen coarsely) and closes as long after it.
  static constexpr MonoTime kDenseLead = std::chrono::microseconds(300);
  static constexpr MonoTime kDenseStep = std::chrono::microseconds(5);
  // After a write, the board's answer is waited for densely this long.
  static constexpr MonoTime kAnswer = std::chrono::microseconds(500);
  // A timing edge seen within a window this narrow was seen densely.
  static constexpr MonoTime kDense = std::chrono::microseconds(50);
  // Polled every millisecond, an edge seen within this is timed as before.
  static constexpr MonoTime kCoarse = std::chrono::microseconds(1200);
  // An edge seen more coarsely than this says too little to predict from.
  static constexpr MonoTime kLearnable = std::chrono::microseconds(2500);
  // The most the program polls densely without a break: past it, a board that
  // keeps answering is polled every millisecond.
  static constexpr MonoTime kMaxDense = std::chrono::milliseconds(5);
  // A poll this much later than it was due: the loop stalled or the machine slept.
  static constexpr MonoTime kStall = std::chrono::milliseconds(10);
  // After a frame not timed, how many more may pass without one seen densely
  // before frames polled every millisecond are set again; then how often a dense
  // window is tried.
  static constexpr int kOwedFrames = 10;

  explicit PollSchedule(PollPolicy policy = {}) : policy_(policy) {}

  // At a frame's end: the window in which its timing edge came. Whether the frame
  // is timed well enough to be set or sampled.
  bool FrameEnded(PollWindow timingEdge);
  // After each poll at `now` (`wrote`: it answered an edge): the instant of the
  // next poll, or none for a millisecond after this one's due instant (the
  // periodic timer's own). `awake`: an instant the loop wakes at anyway (a lag
  // due), where a sleep ends so that the two share one wake-up.
  std::optional<MonoTime> Next(MonoTime now, bool wrote,
                               std::optional<MonoTime> awake = std::nullopt);

  // The timing edge expected next, while the frames are predictable.
  std::optional<MonoTime> Predicted() const { return predicted_; }
  MonoTime HalfWindow() const { return half_; }

  // How the frames so far were timed.
  struct Counts {
    long dense = 0;     // densely, where predicted
    long fellBack = 0;  // polled every millisecond while falling back, and set
    long unset = 0;     // shown, not set
  };
  const Counts& counts() const { return counts_; }

 private:
  struct Edge {
    MonoTime at;
    MonoTime width;
  };
  // The next timing edge after `after`, if the edges learnt agree.
  void Predict(MonoTime after);
  void FallBack();

  PollPolicy policy_;
  std::vector<Edge> history_;  // the last timing edges that fitted, oldest first
  std::optional<MonoTime> predicted_;
  MonoTime half_ = kDenseLead;
  std::optional<MonoTime> due_;  // what the last call asked for
  std::optional<MonoTime> answerUntil_;
  std::optional<MonoTime> denseSince_;
  bool frameEnded_ = false;
  bool missed_ = false;    // this frame's window closed, or the loop stalled, before it ended
  bool learnt_ = false;    // a frame was seen densely since the start
  bool owing_ = false;     // a frame was not timed: the next set waits for a dense one
  int owed_ = 0;           // frames since, none of them seen densely
  bool unsteady_ = false;  // owed too long: set on the grid, trying densely now and then
  int sinceTry_ = 0;
  bool stalled_ = false;  // the loop stalled since the last frame's end
  Counts counts_;
};

}  // namespace zr806
