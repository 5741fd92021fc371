#include "clock/clock_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "app/status_report.h"
#include "backends/linux/chrony_feed.h"
#include "backends/service/service_link.h"
#include "fakes/fakes.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;

double Sec(MonoTime t) { return static_cast<double>(t.count()) * 1e-9; }
MonoTime FromSec(double s) { return MonoTime(static_cast<std::int64_t>(std::llround(s * 1e9))); }
int TodSeconds(TimeOfDay t) { return t.hours * 3600 + t.minutes * 60 + t.seconds; }
TimeOfDay Tod(int s) {
  s = ((s % 86400) + 86400) % 86400;
  return {s / 3600, s / 60 % 60, s % 60};
}

// The PC's clock in simulated time: it reads `atOrigin` seconds of the day at
// `origin` and runs `ppm` fast against the raw clock, which here is the monotonic
// one; a set steps it onto the board.
class SimulatedPc final : public PcClock, public SystemClock {
 public:
  MonoTime origin{};
  double atOrigin = 0, ppm = 0;
  int steps = 0;

  double TodAt(MonoTime at) const { return atOrigin + Sec(at - origin) * (1 + ppm * 1e-6); }
  std::optional<MonoTime> OffsetFrom(TimeOfDay tod, MonoTime at) const override {
    double d = std::fmod(TodAt(at) - TodSeconds(tod), 86400.0);
    if (d > 43200) d -= 86400;
    if (d < -43200) d += 86400;
    return FromSec(d);
  }
  MonoTime RawAt(MonoTime at) const override { return at; }
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
    atOrigin -= Sec(*OffsetFrom(tod, due));
    ++steps;
    return {};
  }
};

// A board `boardPpm` fast on the raw clock, its second k beginning at begins(k),
// seen with up to `jitter` of error in where it began.
struct BoardRun {
  MonoTime start = 1000s;
  int firstTod = 12 * 3600;
  double boardPpm = 0;
  MonoTime Begins(int k) const { return start + FromSec(k / (1 + boardPpm * 1e-6)); }
  Frame FrameOf(int k) const {
    return {Tod(firstTod + k), {Begins(k) - 650ms - 1ms, Begins(k) - 650ms}};
  }
};

TEST(ClockRecord, OffsetRateAndDriftFollowTheTruth) {
  const BoardRun board{.boardPpm = 10};
  SimulatedPc pc;
  pc.origin = board.start;
  pc.atOrigin = board.firstTod + 0.0032;  // 3.2 ms ahead
  pc.ppm = -25;
  fake::CollectingNotices notices;
  ClockRecord record(&pc, notices);
  std::mt19937 random(806);
  std::uniform_real_distribution<double> jitter(-0.0004, 0.0004);
  constexpr int kFrames = 3600;
  double sum = 0, sumSq = 0;
  for (int k = 0; k < kFrames; ++k) {
    const MonoTime begins = board.Begins(k) + FromSec(jitter(random));
    record.Lag(board.FrameOf(k), begins, true);
    // The truth: the PC's reading at the board's true second, less the second.
    const double truth = pc.TodAt(board.Begins(k)) - (board.firstTod + k);
    sum += truth;
    sumSq += truth * truth;
  }
  const ClockFacts f = record.Facts(board.Begins(kFrames - 1) + 100ms);
  const double mean = sum / kFrames;
  EXPECT_EQ(f.frames, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(f.framesLastMinute, 60);
  EXPECT_EQ(f.missed, 0u);
  EXPECT_EQ(f.offsets, static_cast<std::uint64_t>(kFrames));
  EXPECT_NEAR(Sec(f.offsetMean), mean, 2e-5);
  EXPECT_NEAR(Sec(f.offsetSpread), std::sqrt(sumSq / kFrames - mean * mean), 2e-5);
  ASSERT_TRUE(f.driftPpm);
  EXPECT_NEAR(*f.driftPpm, pc.ppm - board.boardPpm, 0.01);
  ASSERT_TRUE(f.ratePpm);
  EXPECT_NEAR(*f.ratePpm, board.boardPpm, 0.3);
  ASSERT_TRUE(f.offset);
  EXPECT_NEAR(Sec(*f.offset), pc.TodAt(board.Begins(kFrames - 1)) - (board.firstTod + kFrames - 1),
              0.0005);
  EXPECT_EQ(f.offsetUncertainty, 500us);
}

// Midnight, a missed frame and a board whose time jumps.
TEST(ClockRecord, CountsMissedSecondsAndKeepsTheRateAcrossMidnight) {
  BoardRun board{.firstTod = 86400 - 30, .boardPpm = -20};
  SimulatedPc pc;
  fake::CollectingNotices notices;
  ClockRecord record(&pc, notices);
  for (int k = 0; k < 60; ++k)
    if (k != 20 && k != 21) record.Lag(board.FrameOf(k), board.Begins(k), true);
  ClockFacts f = record.Facts(board.Begins(59) + 10ms);
  EXPECT_EQ(f.missed, 2u);
  EXPECT_EQ(f.frames, 58u);
  ASSERT_TRUE(f.ratePpm);
  EXPECT_NEAR(*f.ratePpm, -20, 0.1);
  // Silence: the seconds since the last frame count as missed too.
  f = record.Facts(board.Begins(59) + 5500ms);
  EXPECT_EQ(f.missed, 6u);
  EXPECT_EQ(f.framesLastMinute, 53);  // from second 5 on, less the two missed
  // A board set to another time starts the rate's count again.
  board.firstTod += 3600;
  record.Lag(board.FrameOf(60), board.Begins(60), true);
  EXPECT_FALSE(record.Facts(board.Begins(60)).ratePpm);
}

// Each set resets the offsets it took away, and says what it did in a line: the
// first, each step over 1 ms, the rest once an hour.
TEST(ClockRecord, ASetResetsTheOffsetsAndTellsItsStep) {
  const BoardRun board;
  SimulatedPc pc;
  pc.origin = board.start;
  pc.atOrigin = board.firstTod - 0.0032;
  pc.ppm = 5;
  fake::CollectingNotices notices;
  ClockRecord record(&pc, notices);
  auto second = [&](int k, bool set) {
    record.Lag(board.FrameOf(k), board.Begins(k), true);
    if (set)
      record.Set(pc.SetLocalTimeOfDay(board.FrameOf(k).time, board.Begins(k)),
                 board.FrameOf(k).time, true, board.Begins(k));
  };
  second(0, false);
  second(1, true);
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_EQ(notices.messages[0],
            "set the time of day to 12:00:01 (the PC was 3.2 ms behind the board)");
  EXPECT_EQ(notices.severities[0], Severity::Info);
  ClockFacts f = record.Facts(board.Begins(1));
  EXPECT_EQ(f.offsets, 0u);
  EXPECT_NEAR(Sec(*f.lastStep), 0.0032, 1e-5);
  // Every second for two hours: 5 ppm never makes a step over 1 ms.
  for (int k = 2; k <= 7201; ++k) second(k, true);
  ASSERT_EQ(notices.messages.size(), 3u);
  EXPECT_EQ(notices.messages[1],
            "set the time of day 3600 times in the last hour, each step within 1.0 ms, "
            "the largest 0.0 ms");
  // A set once a minute: 0.3 ms each, and then a step the PC made of its own.
  for (int k = 7202; k < 7202 + 120; ++k) second(k, k % 60 == 0);
  pc.atOrigin += 0.005;
  second(7202 + 120, true);
  ASSERT_EQ(notices.messages.size(), 4u);
  EXPECT_EQ(notices.messages[3],
            "set the time of day to 14:02:02 (the PC was 5.0 ms ahead of the board)");
}

// Through the access service a set is asked, then made or refused: the record
// counts what the answer says, not the asking.
TEST(ClockRecord, ASetAskedOfAnotherCountsWhenItsAnswerComes) {
  fake::CollectingNotices notices;
  ClockRecord record(nullptr, notices);
  record.TellSets(false);
  record.AnswersLater(true);
  record.Set({}, {12, 0, 1}, true, 1001s);
  ClockFacts f = record.Facts(1001s);
  EXPECT_EQ(f.sets, 0u);
  EXPECT_FALSE(f.lastSetAgo);
  record.Answered({SetResult::Kind::Refused, "not permitted"});
  f = record.Facts(1001s);
  EXPECT_EQ(f.sets, 0u);
  EXPECT_EQ(f.refused, 1u);
  EXPECT_TRUE(f.refusing);
  EXPECT_EQ(f.lastRefusal, "not permitted");
  record.Set({}, {12, 0, 2}, true, 1002s);
  record.Answered({});
  record.Answered({});  // no second answer to one asking
  f = record.Facts(1003s);
  EXPECT_EQ(f.sets, 1u);
  EXPECT_FALSE(f.refusing);
  EXPECT_EQ(f.lastSetTo.seconds, 2);
  EXPECT_EQ(f.lastSetAgo, 1s);
  // What the cycle could not even ask is counted at once.
  record.Set({SetResult::Kind::NotSet, "no frame"}, {12, 0, 3}, true, 1003s);
  EXPECT_EQ(record.Facts(1003s).notSet, 1u);
  EXPECT_TRUE(notices.messages.empty());
}

// Two sets asked before the first answer came (a service held up past a period):
// each answer goes to its own set, in the order they were asked.
TEST(ClockRecord, EachAnswerCountsForTheSetItAnswers) {
  fake::CollectingNotices notices;
  ClockRecord record(nullptr, notices);
  record.TellSets(false);
  record.AnswersLater(true);
  record.Set({}, {12, 0, 1}, true, 1001s);
  record.Set({}, {12, 0, 2}, true, 1002s);
  record.Answered({SetResult::Kind::Refused, "not the latest frame"});
  record.Answered({});
  const ClockFacts f = record.Facts(1003s);
  EXPECT_EQ(f.refused, 1u);
  EXPECT_EQ(f.sets, 1u);
  EXPECT_FALSE(f.refusing);
  EXPECT_EQ(f.lastSetTo.seconds, 2);
  EXPECT_EQ(f.lastSetAgo, 1s);
  // Sets never answered are not kept without end: the oldest count as not made.
  for (std::size_t i = 0; i <= ClockRecord::kAsked; ++i) record.Set({}, {12, 1, 0}, true, 1100s);
  EXPECT_EQ(record.Facts(1100s).notSet, 1u);
}

std::string Field(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<absent>";
  const auto from = at + key.size() + 3;
  return json.substr(from, json.find_first_of(",}", from) - from);
}

// The states the status names, from what the panel recorded.
TEST(StatusReport, NamesTheStateFromTheRecord) {
  const BoardRun board;
  SimulatedPc pc;
  pc.origin = board.start;
  pc.atOrigin = board.firstTod;
  fake::CollectingNotices notices;
  ChronyFeed unreachable("/nonexistent/chrony.sock", LinuxClocks(), notices);
  unreachable.TakeFrame(board.FrameOf(0), board.Begins(0));

  struct Case {
    const char* name;
    int frames;
    MonoTime after;  // since the last frame
    std::optional<SetResult::Kind> set = std::nullopt;
    BoardConfig::Clock clock = BoardConfig::Clock::Set;
    bool open = true;
    bool missing = false;
    const ChronyFeed* chrony = nullptr;
    const char* state;
  };
  const Case cases[] = {
      {.name = "healthy",
       .frames = 5,
       .after = 100ms,
       .set = SetResult::Kind::Set,
       .state = "healthy"},
      {.name = "dry run",
       .frames = 5,
       .after = 100ms,
       .set = SetResult::Kind::Set,
       .clock = BoardConfig::Clock::DryRun,
       .state = "healthy"},
      {.name = "no frames yet", .frames = 0, .after = 0ms, .state = "no frames"},
      {.name = "frames stopped", .frames = 5, .after = 5s, .state = "no frames"},
      {.name = "refused",
       .frames = 5,
       .after = 100ms,
       .set = SetResult::Kind::Refused,
       .state = "sets refused"},
      {.name = "not open", .frames = 0, .after = 0ms, .open = false, .state = "no board"},
      {.name = "bad board file", .frames = 5, .after = 100ms, .missing = true, .state = "no board"},
      {.name = "chrony gone",
       .frames = 5,
       .after = 100ms,
       .clock = BoardConfig::Clock::Chrony,
       .chrony = &unreachable,
       .state = "chrony not reached"},
  };
  for (const Case& c : cases) {
    ClockRecord record(&pc, notices, c.clock == BoardConfig::Clock::Set);
    record.Poll(board.start, c.open);
    for (int k = 0; k < c.frames; ++k) record.Lag(board.FrameOf(k), board.Begins(k), true);
    if (c.set)
      record.Set({*c.set, "Operation not permitted"}, board.FrameOf(c.frames - 1).time,
                 c.clock == BoardConfig::Clock::Set, board.Begins(c.frames - 1));
    record.Cycle(60, 60, board.Begins(c.frames));
    StatusSource source;
    source.clock = c.clock;
    source.missing = c.missing;
    source.chrony = c.chrony;
    const MonoTime now = (c.frames ? board.Begins(c.frames - 1) : board.start) + c.after;
    const std::string json = StatusJson(source, "headless", record.Facts(now));
    EXPECT_EQ(Field(json, "state"), "\"" + std::string(c.state) + "\"") << c.name << ": " << json;
    if (c.chrony) {
      EXPECT_EQ(Field(json, "reaching"), "false") << json;
    }
    if (c.clock == BoardConfig::Clock::DryRun) {
      EXPECT_EQ(Field(json, "steps"), "false") << json;
    }
  }
}

// The program on the access service polls nothing: its timer's ticks are no polls.
TEST(StatusReport, OnTheServiceThePollsAreNotTheLoops) {
  fake::CollectingNotices notices;
  SteadyClock mono;
  ServiceLink link("/nonexistent/access.sock", mono, notices);
  ClockRecord record(nullptr, notices);
  for (MonoTime t = 1000s; t <= 1025s; t += 1s) record.Poll(t, true);
  StatusSource source;
  ASSERT_NE(Field(StatusJson(source, "headless", record.Facts(1025s)), "polls_per_s"), "null");
  source.service = &link;
  EXPECT_EQ(Field(StatusJson(source, "headless", record.Facts(1025s)), "polls_per_s"), "null");
}

TEST(StatusReport, APeriodOfOneSecondShowsNoDrift) {
  fake::CollectingNotices notices;
  ClockRecord record(nullptr, notices);
  record.Cycle(1, 1, 1s);
  EXPECT_EQ(Field(StatusJson({}, "headless", record.Facts(1s)), "drift_visible"), "false");
  record.Cycle(60, 60, 1s);
  EXPECT_EQ(Field(StatusJson({}, "headless", record.Facts(1s)), "drift_visible"), "true");
}

// Through the panel: the hooks see each frame before its set, and the display
// empties when the frames stop.
TEST(ClockRecordScenario, ThePanelRecordsFramesAndSets) {
  fake::PanelRig rig;
  rig.store.Store("UpdatePeriod", "3");
  SimulatedPc pc;
  pc.origin = rig.loop.clock.Now();
  pc.atOrigin = 9 * 3600 - 0.002;
  ClockRecord record(&pc, rig.notices);
  rig.panel.emplace(
      rig.loop.form,
      PanelServices{
          rig.board, rig.store, pc, rig.shell, rig.notices, {}, nullptr, nullptr, &record});
  for (int s = 0; s < 6; ++s) {
    const MonoTime second = rig.loop.clock.Now();
    const TimeOfDay t = Tod(9 * 3600 - 1 + s);
    fake::SendFrame(rig.loop, rig.board, t.hours, t.minutes, t.seconds);
    rig.loop.RunUntil(second + 1s);
  }
  const ClockFacts f = record.Facts(rig.loop.clock.Now());
  EXPECT_EQ(f.frames, 6u);
  EXPECT_EQ(f.sets, 2u);  // cycles 2 and 5
  EXPECT_EQ(pc.steps, 2);
  EXPECT_TRUE(f.boardOpen);
  ASSERT_TRUE(f.nextSetIn);
  EXPECT_GT(*f.nextSetIn, 1s);
  EXPECT_LE(*f.nextSetIn, 3s);
  EXPECT_EQ(f.offsetUncertainty, 500us);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "09:00:05");
  rig.loop.RunFor(3500ms);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "09:00:05");
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "");  // five seconds without a frame
  fake::SendFrame(rig.loop, rig.board, 9, 0, 11);
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "09:00:12");
  EXPECT_EQ(record.Facts(rig.loop.clock.Now()).missed, 5u);
}

}  // namespace
}  // namespace zr806
