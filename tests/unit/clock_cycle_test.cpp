#include "clock/clock_cycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fakes.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;

std::string Text(int h, int m, int s) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, m, s);
  return buffer;
}

// The cycle alone, driven one firing at a time.
struct Cycle : ::testing::Test {
  fake::ManualClock mono;
  TimerScheduler scheduler{mono};
  ScheduledTimer timeLag{scheduler, 650, /*enabled=*/false};
  MemoryLabel timedis;
  fake::RecordingClock clock;
  fake::CollectingNotices notices;
  PanelState s;
  ClockCycle cycle{s, timeLag, timedis, clock, notices};

  Cycle() { s.Secctr = 2; }  // as start-up leaves it

  // What the handshake leaves at a frame's end: the text, and the frame itself.
  void Give(const std::string& text, PollWindow window = {}) {
    Frame frame{{}, window};
    std::sscanf(text.c_str(), "%d:%d:%d", &frame.time.hours, &frame.time.minutes,
                &frame.time.seconds);
    s.TimeString = text;
    cycle.TakeFrame(frame);
  }

  // Runs n cycles and returns the (1-based) numbers of those that set the clock.
  std::vector<int> Run(int n, int from = 1) {
    std::vector<int> setOn;
    for (int i = from; i < from + n; ++i) {
      const std::size_t before = clock.sets.size();
      timeLag.SetEnabled(true);
      cycle.TimeLag_Timer();
      EXPECT_FALSE(timeLag.Enabled());
      EXPECT_EQ(timedis.Text(), s.TimeString);
      if (clock.sets.size() > before) setOn.push_back(i);
    }
    return setOn;
  }
};

TEST_F(Cycle, SetsOnTheSecondCycleThenEveryPeriod) {
  struct Case {
    std::int16_t rate;
    int cycles;
    std::vector<int> setOn;
  };
  const std::vector<Case> cases = {
      {1, 5, {2, 3, 4, 5}},    {3, 9, {2, 5, 8}},
      {60, 125, {2, 62, 122}}, {-5, 13, {2, 7, 12}},  // a negative period counts as its magnitude
      {-1, 4, {2, 3, 4}},
  };
  for (const auto& c : cases) {
    s = PanelState{};
    s.Secctr = 2;
    s.UpdateRate = c.rate;
    Give("12:34:56");
    EXPECT_EQ(Run(c.cycles), c.setOn) << "period " << c.rate;
  }
  EXPECT_EQ(clock.sets.back().tod.hours, 12);
  EXPECT_EQ(clock.sets.back().tod.minutes, 34);
  EXPECT_EQ(clock.sets.back().tod.seconds, 56);
}

TEST_F(Cycle, MidnightTextIsShownButNotSetAndTheCountIsReloaded) {
  s.UpdateRate = 60;
  s.Secctr = 1;
  Give("00:00:00");
  cycle.TimeLag_Timer();
  EXPECT_TRUE(clock.sets.empty());
  EXPECT_EQ(s.Secctr, 60);
  EXPECT_EQ(timedis.Text(), "00:00:00");

  s.Secctr = 1;
  Give("00:00:01");
  cycle.TimeLag_Timer();
  ASSERT_EQ(clock.sets.size(), 1u);
  EXPECT_EQ(clock.sets[0].tod.seconds, 1);
}

TEST_F(Cycle, PeriodChangeTakesEffectAtTheNextReload) {
  s.UpdateRate = 60;
  Give("08:00:00");
  EXPECT_EQ(Run(10), (std::vector<int>{2}));
  s.UpdateRate = 5;
  EXPECT_EQ(Run(65, 11), (std::vector<int>{62, 67, 72}));
}

TEST_F(Cycle, MostNegativePeriodReloadsWithoutOverflow) {
  s.UpdateRate = -32768;
  Give("08:00:00");
  EXPECT_EQ(Run(2), (std::vector<int>{2}));
  EXPECT_EQ(s.Secctr, 32767);
  EXPECT_EQ(Run(32767, 3), (std::vector<int>{32769}));
  EXPECT_EQ(s.Secctr, 32767);
}

TEST_F(Cycle, ClockIsGivenTheLagsDueInstantNotTheLateFiring) {
  s.UpdateRate = 1;
  s.Secctr = 1;
  Give("10:00:00");
  timeLag.OnTimer([this] { cycle.TimeLag_Timer(); });
  const MonoTime started = mono.Now();
  timeLag.SetEnabled(true);
  mono.Advance(700ms);  // the loop was busy: 50 ms late
  scheduler.FireDue();
  ASSERT_EQ(clock.sets.size(), 1u);
  EXPECT_EQ(clock.sets[0].due, started + 650ms);
  EXPECT_FALSE(timeLag.Enabled());

  // The frame ended somewhere in the last polling interval: its middle counts.
  Give("10:00:01", {mono.Now() - 1ms, mono.Now()});
  timeLag.SetEnabled(true);
  mono.Advance(650ms);
  scheduler.FireDue();
  ASSERT_EQ(clock.sets.size(), 2u);
  EXPECT_EQ(clock.sets[1].due, started + 1350ms - 500us);
}

TEST(ReloadCountTest, PeriodsBelowOneCountAsTheirMagnitude) {
  const std::vector<std::pair<std::int16_t, std::int16_t>> cases = {
      {1, 1}, {60, 60}, {32767, 32767}, {0, 1}, {-1, 1}, {-5, 5}, {-32767, 32767}, {-32768, 32767},
  };
  for (const auto& [rate, count] : cases) EXPECT_EQ(ReloadCount(rate), count) << rate;
}

TEST_F(Cycle, RefusalIsToldOnceAndAgainOnlyAfterASuccess) {
  s.UpdateRate = 1;
  Give("10:00:00");
  clock.answer = SetResult{SetResult::Kind::Refused, "Operation not permitted"};
  Run(5);
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find("Operation not permitted"), std::string::npos);
  EXPECT_EQ(timedis.Text(), "10:00:00");  // the display goes on

  clock.answer = SetResult{};
  Run(2);
  EXPECT_EQ(notices.messages.size(), 1u);

  clock.answer = SetResult{SetResult::Kind::Refused, "Operation not permitted"};
  Run(3);
  EXPECT_EQ(notices.messages.size(), 2u);
}

TEST_F(Cycle, NotSetIsToldOnce) {
  s.UpdateRate = 1;
  Give("12:61:00");
  clock.answer = SetResult{SetResult::Kind::NotSet, "minutes out of range"};
  Run(6);
  EXPECT_EQ(clock.sets.size(), 5u);
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find("12:61:00"), std::string::npos);
}

// The whole panel: frames from the board once a second, the lag, the cycle.
TEST(ClockCycleScenario, EveryPeriodSetsTheBoardTimePlusOneAtTheLagsDueInstant) {
  fake::PanelRig rig;
  rig.Start();
  ASSERT_EQ(rig.panel->UpdateRate, 60);

  std::vector<MonoTime> frameEnds;
  for (int i = 0; i < 125; ++i) {
    const MonoTime second = rig.loop.clock.Now();
    const int t = 12 * 3600 + 59 * 60 + 30 + i;  // through 13:00:00
    fake::SendFrame(rig.loop, rig.board, t / 3600, t / 60 % 60, t % 60);
    frameEnds.push_back(rig.loop.clock.Now());
    rig.loop.RunUntil(second + 1s);
    EXPECT_EQ(rig.loop.form.timedis.Text(), Text((t + 1) / 3600, (t + 1) / 60 % 60, (t + 1) % 60));
  }
  ASSERT_EQ(rig.clock.sets.size(), 3u);
  for (const int k : {0, 1, 2}) {
    const int frame = 1 + 60 * k;  // frames 2, 62, 122
    const int t = 12 * 3600 + 59 * 60 + 30 + frame + 1;
    const auto& set = rig.clock.sets[k];
    EXPECT_EQ(set.tod.hours, t / 3600);
    EXPECT_EQ(set.tod.minutes, t / 60 % 60);
    EXPECT_EQ(set.tod.seconds, t % 60);
    // The seconds field fell at the first poll after its acknowledge, as on a board
    // that answers at once: taken to have fallen at the acknowledge.
    EXPECT_EQ(set.due, frameEnds[frame] + 650ms - 1ms);
  }
  EXPECT_TRUE(rig.notices.messages.empty());
}

TEST(ClockCycleScenario, OffsetMovesTheDueInstant) {
  fake::PanelRig rig;
  rig.Store("Offset", "-250");
  rig.Store("UpdatePeriod", "1");
  rig.Start();
  fake::SendFrame(rig.loop, rig.board, 1, 2, 3);
  rig.loop.RunFor(1s);
  fake::SendFrame(rig.loop, rig.board, 1, 2, 4);
  const MonoTime end = rig.loop.clock.Now();
  rig.loop.RunFor(1s);
  ASSERT_EQ(rig.clock.sets.size(), 1u);
  EXPECT_EQ(rig.clock.sets[0].due, end + 900ms - 1ms);  // fell at the acknowledge
}

// After a stall of the loop the frame may have ended anywhere in it: no guess.
TEST(ClockCycleScenario, AFrameEndSeenAfterAStallCountsAsJustNow) {
  fake::PanelRig rig;
  rig.Store("UpdatePeriod", "1");
  rig.Start();
  fake::SendFrame(rig.loop, rig.board, 1, 2, 3);
  rig.loop.RunFor(1s);
  fake::SendField(rig.loop, rig.board, 2, fake::Bcd(1));
  fake::SendField(rig.loop, rig.board, 1, fake::Bcd(2));
  rig.board.Present(0, fake::Bcd(4));
  rig.loop.RunFor(1ms);
  rig.board.Drop();
  rig.loop.clock.Advance(40ms);
  const MonoTime end = rig.loop.clock.Now();
  rig.loop.RunFor(1s);
  ASSERT_EQ(rig.clock.sets.size(), 1u);
  EXPECT_EQ(rig.clock.sets[0].due, end + 650ms);
}

// Every frame reaches the frame consumers at its lag's firing, midnight included and
// whatever the period, at the instant the set would be made for.
TEST(ClockCycleScenario, EveryFrameIsHandedOnAtTheInstantItsSecondBegins) {
  fake::PanelRig rig;
  rig.Store("Offset", "100");
  rig.Start();
  std::vector<MonoTime> ends;
  for (const int s : {58, 59}) {
    const MonoTime second = rig.loop.clock.Now();
    fake::SendFrame(rig.loop, rig.board, 23, 59, s);
    ends.push_back(rig.loop.clock.Now());
    rig.loop.RunUntil(second + 1s);
  }
  ASSERT_EQ(rig.frames.taken.size(), 2u);
  const auto& last = rig.frames.taken[1];
  EXPECT_EQ(TimeOfDayText(rig.frames.taken[0].frame.time), "23:59:59");
  EXPECT_EQ(TimeOfDayText(last.frame.time), "00:00:00");
  EXPECT_EQ(last.frame.window.by - last.frame.window.after, 1ms);
  for (int i : {0, 1}) EXPECT_EQ(rig.frames.taken[i].begins, ends[i] + 550ms - 1ms);
  ASSERT_EQ(rig.clock.sets.size(), 0u);  // 00:00:00 is never set
}

// Two frames within one lag: the firing's instant belongs to the first, its text to
// the second, so no consumer gets either.
TEST(ClockCycleScenario, FramesFasterThanTheLagAreNotHandedOn) {
  fake::PanelRig rig;
  rig.Start();
  fake::SendFrame(rig.loop, rig.board, 1, 2, 3);
  fake::SendFrame(rig.loop, rig.board, 1, 2, 4);
  rig.loop.RunFor(1s);
  EXPECT_TRUE(rig.frames.taken.empty());
  EXPECT_EQ(rig.loop.form.timedis.Text(), "01:02:05");
  fake::SendFrame(rig.loop, rig.board, 1, 2, 6);
  rig.loop.RunFor(1s);
  ASSERT_EQ(rig.frames.taken.size(), 1u);
  EXPECT_EQ(TimeOfDayText(rig.frames.taken[0].frame.time), "01:02:07");
}

// A start in the middle of a frame ends it with the hours and minutes of nothing:
// a consumer (chrony, which would take it as hours off) gets only whole frames.
TEST(ClockCycleScenario, OnlyFramesWithAllThreeFieldsTakenAreHandedOn) {
  fake::PanelRig rig;
  rig.Start();
  fake::SendField(rig.loop, rig.board, 0, 0x41);
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "00:00:42");
  EXPECT_TRUE(rig.frames.taken.empty());
  fake::SendField(rig.loop, rig.board, 1, 0x23);  // hours skipped: still not whole
  fake::SendField(rig.loop, rig.board, 0, 0x42);
  rig.loop.RunFor(1s);
  EXPECT_TRUE(rig.frames.taken.empty());
  fake::SendFrame(rig.loop, rig.board, 12, 23, 43);
  rig.loop.RunFor(1s);
  ASSERT_EQ(rig.frames.taken.size(), 1u);
  EXPECT_EQ(TimeOfDayText(rig.frames.taken[0].frame.time), "12:23:44");
}

TEST(ClockCycleScenario, NoFrameNoCycle) {
  fake::PanelRig rig;
  rig.board.reg[0] = 0x80;  // data ready stuck high: no edge ever comes
  rig.Start();
  rig.loop.RunFor(5s);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "");
  EXPECT_TRUE(rig.clock.sets.empty());
  EXPECT_FALSE(rig.loop.form.timeLag.Enabled());
}

}  // namespace
}  // namespace zr806
