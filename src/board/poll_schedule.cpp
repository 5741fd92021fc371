#include "board/poll_schedule.h"

#include <algorithm>
#include <utility>

namespace zr806 {

namespace {
constexpr MonoTime kSecond = std::chrono::seconds(1);
constexpr std::size_t kHistory = 8;
// Edges further apart than this say too little of one another.
constexpr long long kMaxSeconds = 8;

// The whole number of seconds nearest to d.
long long Seconds(MonoTime d) { return (d + kSecond / 2) / kSecond; }
}  // namespace

bool PollSchedule::FrameEnded(PollWindow edge) {
  if (policy_.everyMs) return true;
  frameEnded_ = true;
  const MonoTime width = edge.by - edge.after;
  const MonoTime at = edge.after + width / 2;
  const bool inWindow = predicted_ && at >= *predicted_ - half_ && at <= *predicted_ + half_;
  const bool dense = inWindow && width <= kDense;
  // After a frame that was not timed, the set it would have made waits for the next
  // one seen densely, not one on the millisecond grid. Frames that stay untimed
  // (a loop held up at every edge, a board whose second wanders) are polled every
  // millisecond and set on the grid, as before, with a dense try now and then.
  const bool coarse = !predicted_ && !missed_ && width <= kCoarse && !owing_;
  // A poll held up across the window (other work had the CPU) saw the edge in a
  // window wider than the one predicted: not timed, yet no sign that the board moved.
  const bool fits =
      predicted_ && edge.by >= *predicted_ - half_ && edge.after <= *predicted_ + half_;
  // A frame the loop stalled in was timed by its own late polls, not the board.
  const bool learnable = width <= kLearnable && !std::exchange(stalled_, false);
  missed_ = false;
  ++(dense ? counts_.dense : coarse ? counts_.fellBack : counts_.unset);
  if (dense) {
    learnt_ = true;
    owing_ = unsteady_ = false;
  } else if (owing_ && ++owed_ >= kOwedFrames) {
    owing_ = false;
    unsteady_ = true;
    sinceTry_ = 0;
  } else if (!owing_ && !unsteady_ && !coarse) {
    // Before any frame was seen densely those polled every millisecond are set;
    // the frames not timed still count, or a loop held up at every edge from the
    // start would set only the few polled every millisecond between predictions.
    if (learnt_) {
      owing_ = true;
      owed_ = 0;
    } else if (++owed_ >= kOwedFrames) {
      unsteady_ = true;
      sinceTry_ = 0;
    }
  }
  // A prediction that failed says the board moved; an edge seen too coarsely to
  // learn from (after a stall, or one that fits but was seen coarsely) leaves
  // what was learnt to the next one.
  if (predicted_ && !fits) history_.clear();
  if (learnable && (dense || !fits)) {
    if (history_.size() == kHistory) history_.erase(history_.begin());
    history_.push_back({at, width});
  }
  Predict(at);
  if (unsteady_ && (sinceTry_ = (sinceTry_ + 1) % kOwedFrames) != 0) predicted_.reset();
  return dense || coarse;
}

void PollSchedule::Predict(MonoTime after) {
  predicted_.reset();
  if (history_.size() < 2) return;
  // The board's second from the edges seen densely (a coarse one, a millisecond
  // wide, would put hundreds of ppm into it), or the nominal one until there are
  // two such a second or more apart.
  const auto rate = [this](std::size_t end) {
    std::optional<Edge> first, last;
    for (std::size_t i = 0; i < end; ++i) {
      if (history_[i].width > kDense) continue;
      if (!first) first = history_[i];
      last = history_[i];
    }
    const long long n = first ? Seconds(last->at - first->at) : 0;
    if (n < 1) return kSecond;
    const MonoTime second((last->at - first->at) / n);
    // More than 1000 ppm off is no board's rate.
    return second < kSecond - kSecond / 1000 || second > kSecond + kSecond / 1000 ? kSecond
                                                                                  : second;
  };
  const Edge& before = history_[history_.size() - 2];
  const Edge& newest = history_.back();
  const long long n = Seconds(newest.at - before.at);
  const MonoTime off = newest.at - before.at - rate(history_.size() - 1) * n;
  const MonoTime tolerance = (newest.width + before.width) / 2 + kDenseLead;
  if (n < 1 || n > kMaxSeconds || off > tolerance || off < -tolerance) {
    history_.erase(history_.begin(), history_.end() - 1);
    return;
  }
  // The next edge after `after`, a little wider for each second it lies beyond the
  // newest one (a board 50 ppm off the rate learnt).
  const long long ahead = Seconds(after - newest.at) + 1;
  if (ahead > kMaxSeconds) return;
  predicted_ = newest.at + rate(history_.size()) * ahead;
  half_ = kDenseLead + newest.width + (ahead - 1) * (kSecond / 20'000);
}

void PollSchedule::FallBack() {
  missed_ = true;
  predicted_.reset();
  answerUntil_.reset();
  denseSince_.reset();
}

std::optional<MonoTime> PollSchedule::Next(MonoTime now, bool wrote,
                                           std::optional<MonoTime> awake) {
  if (policy_.everyMs) return std::nullopt;
  const bool ended = std::exchange(frameEnded_, false);
  if (due_ && now - *due_ > kStall) {
    FallBack();
    stalled_ = true;
  }
  due_.reset();
  if (!predicted_) {
    denseSince_.reset();
    return std::nullopt;
  }
  if (wrote && !ended) answerUntil_ = now + kAnswer;
  if (answerUntil_ && now >= *answerUntil_) answerUntil_.reset();
  // An edge not seen by the window's end is not where it was predicted (a chain
  // that began inside it is answered first).
  if (!answerUntil_ && now > *predicted_ + half_) {
    FallBack();
    return std::nullopt;
  }
  MonoTime next;
  if (answerUntil_ || now >= *predicted_ - half_) {
    if (!denseSince_) denseSince_ = now;
    if (now - *denseSince_ > kMaxDense) {
      FallBack();
      return std::nullopt;
    }
    next = now + kDenseStep;
  } else {
    denseSince_.reset();
    const MonoTime opens = *predicted_ - half_;
    if (now >= opens - kCoarseLead) {
      next = opens;
    } else {
      next = std::min(now + policy_.maxSleep, opens - kCoarseLead);
      if (awake && *awake > now && *awake < next) next = *awake;
    }
  }
  due_ = next;
  return next;
}

}  // namespace zr806
