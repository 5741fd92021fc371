/*
 * Turns the events of polling, lags and sets into running counters and sums, which Facts condenses
 * for one instant without changing them. Lag measures the offset that the following set is
 * reported to have removed, so it has to run before Set for the same frame. Set either counts a
 * result at once or queues it until Answered supplies the outcome; both ways end in Count. A
 * counted set that moves the clock also clears the offset sums, so the mean and drift describe
 * only the time since then.
 */
#include "clock/clock_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zr806 {

namespace {

using std::chrono::seconds;
constexpr std::int64_t kDay = 86'400;
constexpr std::size_t kMinuteKept = 256;  // a board gone wild must not grow it

double Seconds(MonoTime t) { return static_cast<double>(t.count()) * 1e-9; }
MonoTime FromSeconds(double s) {
  return MonoTime(static_cast<std::int64_t>(std::llround(s * 1e9)));
}

std::string Magnitude(MonoTime t) {
  const double s = std::fabs(Seconds(t));
  char text[48];
  if (s < 1)
    std::snprintf(text, sizeof text, "%.1f ms", s * 1e3);
  else
    std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

}  // namespace

// A zero offset reads as "0.0 ms behind".
std::string OffsetWords(MonoTime offset) {
  return Magnitude(offset) + (offset > MonoTime{} ? " ahead of" : " behind");
}

void ClockRecord::Poll(MonoTime now, bool boardOpen) {
  boardOpen_ = boardOpen;
  // Both marks start equal, so Facts reports no polling rate until the first window has closed.
  if (!first_) first_ = mark_ = before_ = Mark{now, 0, wakeups_ ? wakeups_() : 0};
  ++polls_;
  if (now - mark_.at >= kRateWindow) {
    before_ = mark_;
    mark_ = Mark{now, polls_, wakeups_ ? wakeups_() : 0};
  }
}

void ClockRecord::Lag(const Frame& frame, MonoTime begins, bool timed) {
  ++frames_;
  if (lastBegins_) {
    // Rounding absorbs jitter: beginnings 1.4 s apart miss nothing, while 3.02 s rounds to 3 and
    // counts two missed seconds.
    const auto gap = std::chrono::round<seconds>(begins - *lastBegins_).count();
    if (gap > 1) missed_ += static_cast<std::uint64_t>(gap - 1);
  }
  lastBegins_ = begins;
  lastFrame_ = frame.time;
  minute_.push_back(begins);
  while (!minute_.empty() &&
         (minute_.front() < begins - seconds(60) || minute_.size() > kMinuteKept))
    minute_.pop_front();
  // Cleared before the early returns, so a set after an untimed frame records no step instead of
  // one from an older offset.
  offsetFresh_ = false;
  if (!timed || !pc_ || !IsTimeOfDay(frame.time)) return;

  // The board's seconds, counted on across midnight, against the raw clock; a
  // board whose time jumps starts the count again.
  const std::int64_t tod = frame.time.hours * 3600 + frame.time.minutes * 60 + frame.time.seconds;
  // Going from 23:59:59 to 0:00:00 changes tod by -86399, below minus half a day, so a day is
  // added and the count runs on from 86399 to 86400. The next line undoes this when the board
  // steps back over midnight.
  if (boardPrev_ && tod - *boardPrev_ < -kDay / 2) boardDay_ += kDay;
  if (boardPrev_ && tod - *boardPrev_ > kDay / 2) boardDay_ -= kDay;
  boardPrev_ = tod;
  const std::int64_t board = tod + boardDay_;
  const MonoTime raw = pc_->RawAt(begins);
  // Drift is measured from the start of the count, not from the previous frame. If the board has
  // counted 61 s while raw time advanced 60.2 s, the 0.8 s difference restarts the count here.
  const MonoTime drift = seconds(board - rateBoard0_) - (raw - rateRaw0_.value_or(raw));
  if (!rateRaw0_ || drift > std::chrono::milliseconds(500) ||
      drift < -std::chrono::milliseconds(500)) {
    rateRaw0_ = raw;
    rateBoard0_ = board;
  }
  rateBoardLast_ = board;
  rateRawLast_ = raw;

  const std::optional<MonoTime> offset = pc_->OffsetFrom(frame.time, begins);
  if (!offset) return;
  offset_ = *offset;
  offsetFresh_ = true;
  uncertainty_ = (frame.window.by - frame.window.after) / 2;
  if (n_ == 0) offsetT0_ = begins;
  offsetTLast_ = begins;
  // Times are taken relative to the first offset, which keeps the squared sums small enough for a
  // double to hold them precisely.
  const double t = Seconds(begins - offsetT0_), o = Seconds(*offset);
  n_ += 1;
  st_ += t;
  stt_ += t * t;
  so_ += o;
  soo_ += o * o;
  sto_ += t * o;
}

// Only the sums go; offset_ stays, so Facts can still report the last measurement. With n_ at 0,
// the next offset becomes the new time origin.
void ClockRecord::ResetOffsets() { n_ = st_ = stt_ = so_ = soo_ = sto_ = 0; }

void ClockRecord::Set(const SetResult& result, TimeOfDay to, bool steps, MonoTime due) {
  steps_ = steps;
  // Only sets the clock took wait in the queue; refusals and failures are counted at once. When
  // the queue is full, the oldest entry is counted as not set to make room.
  if (answersLater_ && result.kind == SetResult::Kind::Set) {
    // Answers long overdue are not waited for without end.
    if (asked_.size() == kAsked) Answered({SetResult::Kind::NotSet, "no answer came"});
    asked_.push_back({to, due});
    return;
  }
  Count(result, to, due);
}

void ClockRecord::Answered(const SetResult& result) {
  if (asked_.empty()) return;
  const Asked asked = asked_.front();
  asked_.pop_front();
  Count(result, asked.to, asked.due);
}

void ClockRecord::Count(const SetResult& result, TimeOfDay to, MonoTime due) {
  // Any other outcome clears this, a set that merely failed included.
  refusing_ = result.kind == SetResult::Kind::Refused;
  switch (result.kind) {
    case SetResult::Kind::Set:
      ++sets_;
      lastSetAt_ = due;
      lastSetTo_ = to;
      // The step is the offset reversed: a PC 3 ms ahead of the board was moved by -3 ms.
      lastStep_ = offsetFresh_ ? std::optional<MonoTime>(-*offset_) : std::nullopt;
      // Sets that do not move the clock leave the offset in place, so the sums keep growing across
      // them.
      if (!steps_) return;
      if (tellSets_) TellSet(to, due);
      // The set took the offset the frames since the last one measured.
      ResetOffsets();
      break;
    case SetResult::Kind::Refused:
      ++refused_;
      lastRefusal_ = result.reason;
      break;
    case SetResult::Kind::NotSet:
      ++notSet_;
      break;
  }
}

void ClockRecord::TellSet(TimeOfDay to, MonoTime due) {
  const bool large = lastStep_ && (*lastStep_ > kToldStep || *lastStep_ < -kToldStep);
  // Count has already added this set, so 1 means the first. A step of exactly 1 ms is not large
  // and joins the quiet ones.
  if (sets_ == 1 || large) {
    std::string line = "set the time of day to " + TimeOfDayText(to);
    if (lastStep_) line += " (the PC was " + OffsetWords(-*lastStep_) + " the board)";
    notices_.Tell(line, Severity::Info);
    if (!quietSince_) quietSince_ = due;
    return;
  }
  ++quietSets_;
  if (lastStep_)
    quietLargest_ = std::max(quietLargest_, *lastStep_ < MonoTime{} ? -*lastStep_ : *lastStep_);
  // Only a quiet set can bring out the summary; no timer does, so it may come later than the hour.
  if (due - *quietSince_ < kQuietLines) return;
  std::string line = "set the time of day " + std::to_string(quietSets_) +
                     " times in the last hour, each step within " + Magnitude(kToldStep);
  if (quietLargest_ > MonoTime{}) line += ", the largest " + Magnitude(quietLargest_);
  notices_.Tell(line, Severity::Info);
  quietSince_ = due;
  quietSets_ = 0;
  quietLargest_ = {};
}

void ClockRecord::Cycle(std::int16_t secctr, int period, MonoTime at) {
  period_ = period;
  // One firing a second, and the set comes on the one that takes the count to 0.
  nextSetAt_ = at + seconds(secctr);
}

ClockFacts ClockRecord::Facts(MonoTime now) const {
  ClockFacts f;
  f.boardOpen = boardOpen_;
  f.frames = frames_;
  f.missed = missed_;
  if (lastBegins_) {
    f.lastFrame = lastFrame_;
    f.lastFrameAge = now - *lastBegins_;
    // The gap still open is added to the summary alone, since Lag will count it in missed_ when
    // the next frame comes. It rounds down, so 3.9 s without a frame gives two missed seconds so
    // far.
    const auto since = std::chrono::floor<seconds>(now - *lastBegins_).count();
    if (since > 1) f.missed += static_cast<std::uint64_t>(since - 1);
  }
  // Lag prunes minute_ only when a frame arrives, so entries that have aged since then are left
  // out here.
  f.framesLastMinute = static_cast<int>(std::count_if(
      minute_.begin(), minute_.end(), [&](MonoTime t) { return t >= now - seconds(60); }));
  if (rateRaw0_ && rateRawLast_ - *rateRaw0_ >= kRateWindow) {
    f.rateSpan = rateRawLast_ - *rateRaw0_;
    // Positive when the board counted more seconds than raw time did: 100 s against 99.995 s is
    // about 50 ppm.
    const MonoTime gained = seconds(rateBoardLast_ - rateBoard0_) - f.rateSpan;
    f.ratePpm = Seconds(gained) / Seconds(f.rateSpan) * 1e6;
  }
  if (offset_) {
    f.offset = offset_;
    f.offsetUncertainty = uncertainty_;
  }
  f.offsets = static_cast<std::uint64_t>(n_);
  if (n_ > 0) {
    const double mean = so_ / n_;
    f.offsetMean = FromSeconds(mean);
    // Rounding can leave the variance slightly below zero, and its square root would then be NaN.
    f.offsetSpread = FromSeconds(std::sqrt(std::max(0.0, soo_ / n_ - mean * mean)));
    f.offsetSpan = offsetTLast_ - offsetT0_;
    // Least-squares slope of offset over time. Offsets of 0, 1 and 2 ms at 0, 10 and 20 s give det
    // = 3 * 500 - 30 * 30 = 600 and a numerator of 0.06, so 100 ppm.
    const double det = n_ * stt_ - st_ * st_;
    if (n_ >= 3 && f.offsetSpan >= kRateWindow && det > 0)
      f.driftPpm = (n_ * sto_ - st_ * so_) / det * 1e6;
  }
  f.steps = steps_;
  f.period = period_;
  f.sets = sets_;
  f.refused = refused_;
  f.notSet = notSet_;
  if (lastSetAt_) f.lastSetAgo = now - *lastSetAt_;
  f.lastSetTo = lastSetTo_;
  f.lastStep = lastStep_;
  f.lastRefusal = lastRefusal_;
  f.refusing = refusing_;
  // An overdue set shows as zero, not as a negative wait.
  if (nextSetAt_) f.nextSetIn = std::max(MonoTime{}, *nextSetAt_ - now);
  if (mark_.at > before_.at) {
    const double span = Seconds(mark_.at - before_.at);
    f.pollsPerSecond = static_cast<double>(mark_.polls - before_.polls) / span;
    if (wakeups_) f.wakeupsPerSecond = static_cast<double>(mark_.wakeups - before_.wakeups) / span;
  }
  return f;
}

}  // namespace zr806
