#include "board/board_watch.h"

#include "platform/board_registers.h"
#include "state/guarded.h"

namespace zr806 {

void BoardWatch::Opened(bool ok, MonoTime now) {
  open_ = ok;
  lastOpenTry_ = now;
  lastFrame_ = levelSince_ = now;
}

void BoardWatch::AfterPoll(PanelState& state, MonoTime now, bool frameEnded) {
  if (!open_) {
    if (now - lastOpenTry_ < kOpenRetry) return;
    bool ok = false;
    StepSwallowingFailure([&] {
      board_.BoardOpen();
      ok = true;
    });
    Opened(ok, now);
    if (ok) notices_.Tell(text_.name + " is open now.", Severity::Info);
    return;
  }

  if (frameEnded) {
    lastFrame_ = now;
    if (noFrames_.told())
      notices_.Tell("the time comes from " + text_.name + " again.", Severity::Info);
    noFrames_.Clear();
  } else if (now - lastFrame_ >= kNoFrames && !noFrames_.told()) {
    noFrames_.Tell(notices_,
                   "no time from " + text_.name + " for " + std::to_string(kNoFrames.count()) +
                       " s; " + text_.check + ". The clock is not set until it comes.",
                   Severity::Error);
  }

  // The level our own re-arm left is no edge: the stall goes on if the field was
  // taken, and ends only if the board dropped data ready meanwhile.
  const bool ours = rearmed_ && state.DrFlag == board::kDataReady;
  rearmed_ = false;
  if (state.DrFlag != level_ && !ours) {
    level_ = state.DrFlag;
    levelSince_ = now;
    takenInStall_ = false;
  }
  // Once per stall, and not while no frames come at all: a bus that reads 0xFF is
  // not to be written every second.
  if (level_ == board::kDataReady && !takenInStall_ && !noFrames_.told() &&
      now - levelSince_ >= kStall) {
    state.DrFlag = 0;
    rearmed_ = true;
    takenInStall_ = true;
  }
}

}  // namespace zr806
