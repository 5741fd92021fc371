/*
 * Checks on which firings of the lag timer the clock is set, at which instant, and what the user
 * is told. The fixture keeps one PanelState, which the cycle counts down in and the tests preset.
 * A test calls Give to leave a frame and its text, then ends the lag, either directly through Run
 * or by letting the scheduler fire the timer. The outcome is read from the recorded sets, the
 * label, the countdown and the notices.
 */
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

  // A count of 1 sets at the next firing, so 2 lets one cycle pass and sets on the second.
  Cycle() { s.Secctr = 2; }  // as start-up leaves it

  // What the handshake leaves at a frame's end: the text, and the frame itself.
  void Give(const std::string& text, PollWindow window = {}) {
    frame = Frame{{}, window};
    // No range check here: "12:61:00" reaches the clock with 61 minutes.
    std::sscanf(text.c_str(), "%d:%d:%d", &frame.time.hours, &frame.time.minutes,
                &frame.time.seconds);
    s.TimeString = text;
  }
  // The lag's end, as the panel hands it on.
  void LagEnded() { cycle.LagEnded(&frame, SecondBegins(frame, timeLag.Due())); }
  Frame frame;

  // Runs n cycles and returns the (1-based) numbers of those that set the clock.
  std::vector<int> Run(int n, int from = 1) {
    std::vector<int> setOn;
    for (int i = from; i < from + n; ++i) {
      const std::size_t before = clock.sets.size();
      // Enabled by hand so that the check below proves the cycle itself stops the lag.
      timeLag.SetEnabled(true);
      LagEnded();
      EXPECT_FALSE(timeLag.Enabled());
      EXPECT_EQ(timedis.Text(), s.TimeString);
      // The fake records refused calls too, so this counts attempts, not successes.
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
    // A fresh count for each case; the recorded sets pile up, which Run allows for by comparing
    // sizes.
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
  LagEnded();
  EXPECT_TRUE(clock.sets.empty());
  // The skipped set still uses up its turn: the next try comes a full period later.
  EXPECT_EQ(s.Secctr, 60);
  EXPECT_EQ(timedis.Text(), "00:00:00");

  s.Secctr = 1;
  Give("00:00:01");
  LagEnded();
  ASSERT_EQ(clock.sets.size(), 1u);
  EXPECT_EQ(clock.sets[0].tod.seconds, 1);
}

TEST_F(Cycle, PeriodChangeTakesEffectAtTheNextReload) {
  s.UpdateRate = 60;
  Give("08:00:00");
  EXPECT_EQ(Run(10), (std::vector<int>{2}));
  s.UpdateRate = 5;
  // The set on cycle 2 loaded 60, so the next is still on 62; only that reload takes the 5, giving
  // 67 and 72.
  EXPECT_EQ(Run(65, 11), (std::vector<int>{62, 67, 72}));
}

TEST_F(Cycle, MostNegativePeriodReloadsWithoutOverflow) {
  s.UpdateRate = -32768;
  Give("08:00:00");
  EXPECT_EQ(Run(2), (std::vector<int>{2}));
  EXPECT_EQ(s.Secctr, 32767);
  // 32768 does not fit in 16 bits, so the count is 32767 and the next set falls on 2 + 32767 =
  // 32769.
  EXPECT_EQ(Run(32767, 3), (std::vector<int>{32769}));
  EXPECT_EQ(s.Secctr, 32767);
}

TEST_F(Cycle, ClockIsGivenTheLagsDueInstantNotTheLateFiring) {
  s.UpdateRate = 1;
  s.Secctr = 1;
  Give("10:00:00");
  timeLag.OnTimer([this] { LagEnded(); });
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
  // Enabled at 700 ms, the lag is due at 1350 ms; half of the 1 ms window comes off.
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

  // Success adds no notice, but lets the next refusal be told.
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
  // Six cycles from a count of 2 make five attempts, all answered NotSet, with one notice.
  EXPECT_EQ(clock.sets.size(), 5u);
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find("12:61:00"), std::string::npos);
}

}  // namespace
}  // namespace zr806
