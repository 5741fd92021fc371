#pragma once
// What the status reports of how the clock is kept: the frames, the board's rate,
// the PC's offset from the board, the sets and the polling. Fed by the panel and
// the clock cycle where each fact happens; a poll costs it a counter.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/frames.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/pc_clock.h"
#include "platform/system_clock.h"

namespace zr806 {

// A summary at one instant. Offsets are the PC's time less the board's.
struct ClockFacts {
  bool boardOpen = false;
  std::uint64_t frames = 0;
  std::optional<TimeOfDay> lastFrame;  // the board's second that began
  MonoTime lastFrameAge{};             // since it began
  int framesLastMinute = 0;
  std::uint64_t missed = 0;  // seconds with no frame since the first frame
  // The board's rate against CLOCK_MONOTONIC_RAW, parts per million (positive:
  // the board runs fast), over `rateSpan`.
  std::optional<double> ratePpm;
  MonoTime rateSpan{};

  std::optional<MonoTime> offset;  // at the last frame whose end was timed
  MonoTime offsetUncertainty{};    // half its poll window
  // Over the timed frames since the last set (a set resets them).
  std::uint64_t offsets = 0;
  MonoTime offsetMean{}, offsetSpread{};
  std::optional<double> driftPpm;  // the offset's slope, over `offsetSpan`
  MonoTime offsetSpan{};

  bool steps = true;  // the sets move the clock (not a dry run, not chrony)
  int period = 0;     // the update period the countdown reloads from
  std::uint64_t sets = 0, refused = 0, notSet = 0;
  std::optional<MonoTime> lastSetAgo;
  TimeOfDay lastSetTo{};
  std::optional<MonoTime> lastStep;  // what the last set moved the clock by (-offset)
  std::string lastRefusal;
  bool refusing = false;  // the last set asked for was refused
  std::optional<MonoTime> nextSetIn;

  std::optional<double> pollsPerSecond, wakeupsPerSecond;
};

// "3.2 ms behind" or "0.4 ms ahead of", for "the PC was ... the board".
std::string OffsetWords(MonoTime offset);

class ClockRecord {
 public:
  static constexpr std::chrono::seconds kRateWindow{10};
  static constexpr std::chrono::hours kQuietLines{1};
  static constexpr std::chrono::milliseconds kToldStep{1};
  // Sets asked and not yet answered that are kept for their answers.
  static constexpr std::size_t kAsked = 16;

  // `pc` reads the PC's clock (none: no offsets, no rate); `notices` gets a line
  // for the sets worth one; `steps` as the clock's Steps().
  ClockRecord(const PcClock* pc, Notices& notices, bool steps = true)
      : pc_(pc), notices_(notices), steps_(steps) {}

  // Whether the sets are told in lines: not where another tells them (the access
  // service, which makes them, or refuses them after they were asked).
  void TellSets(bool tell) { tellSets_ = tell; }
  // Whether a set the clock took is made only when its answer comes (the access
  // service's): until Answered(), it is counted as neither made nor refused.
  void AnswersLater(bool later) { answersLater_ = later; }
  // The answer to the earliest set asked and not yet answered.
  void Answered(const SetResult& result);

  // The process's wake-ups so far, read once per rate window.
  void CountWakeups(std::function<std::uint64_t()> count) { wakeups_ = std::move(count); }

  // Every poll; `boardOpen` as the board watch last saw it.
  void Poll(MonoTime now, bool boardOpen);
  // A lag that ran its course for `frame`, whose second began at `begins`, before
  // the cycle runs; `timed` when the frame was taken whole and alone in its lag.
  void Lag(const Frame& frame, MonoTime begins, bool timed);
  // A set the cycle asked for, at `due`, after the Lag() of its frame.
  void Set(const SetResult& result, TimeOfDay to, bool steps, MonoTime due);
  // After each cycle: the countdown left and the period it reloads from.
  void Cycle(std::int16_t secctr, int period, MonoTime at);

  ClockFacts Facts(MonoTime now) const;

 private:
  struct Mark {
    MonoTime at{};
    std::uint64_t polls = 0, wakeups = 0;
  };
  void ResetOffsets();
  void Count(const SetResult& result, TimeOfDay to, MonoTime due);
  void TellSet(TimeOfDay to, MonoTime due);

  const PcClock* pc_;
  Notices& notices_;
  std::function<std::uint64_t()> wakeups_;
  bool tellSets_ = true;
  bool answersLater_ = false;
  struct Asked {
    TimeOfDay to;
    MonoTime due;
  };
  std::deque<Asked> asked_;  // sets taken, oldest first, their answers still to come

  std::uint64_t polls_ = 0;
  bool boardOpen_ = false;
  bool refusing_ = false;
  std::optional<Mark> first_;
  Mark mark_, before_;  // the last two rate windows' ends

  std::uint64_t frames_ = 0, missed_ = 0;
  std::optional<MonoTime> lastBegins_;
  TimeOfDay lastFrame_{};
  std::deque<MonoTime> minute_;  // the frames' beginnings in the last minute

  // The rate: the board's seconds counted from a first timed frame, against raw.
  std::optional<MonoTime> rateRaw0_;
  std::int64_t rateBoard0_ = 0, rateBoardLast_ = 0;
  MonoTime rateRawLast_{};
  std::int64_t boardDay_ = 0;  // whole days added to the board's time of day
  std::optional<std::int64_t> boardPrev_;

  // The offsets since the last set, as sums about the first one's instant.
  std::optional<MonoTime> offset_;
  bool offsetFresh_ = false;  // measured at the last lag
  MonoTime uncertainty_{};
  MonoTime offsetT0_{}, offsetTLast_{};
  double n_ = 0, st_ = 0, stt_ = 0, so_ = 0, soo_ = 0, sto_ = 0;

  bool steps_;
  int period_ = 0;
  std::uint64_t sets_ = 0, refused_ = 0, notSet_ = 0;
  std::optional<MonoTime> lastSetAt_, lastStep_;
  TimeOfDay lastSetTo_{};
  std::string lastRefusal_;
  std::optional<MonoTime> nextSetAt_;

  // The lines told: the first set and every step over kToldStep, the rest counted.
  std::optional<MonoTime> quietSince_;
  std::uint64_t quietSets_ = 0;
  MonoTime quietLargest_{};
};

}  // namespace zr806
