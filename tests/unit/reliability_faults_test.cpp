// The program on the simulated board through faults: a board failing at random,
// a board that vanishes and comes back, a system that refuses the set, a store
// that cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "reliability_rig.h"

namespace zr806::reliability {
namespace {

constexpr nanoseconds k10_59_30 = 10h + 59min + 30s + 123456789ns;

// How far back a fault can reach a set: a failed read of minutes or hours leaves
// the frame's field stale (set 0.8 s later); a failed status read while the seconds
// field is held looks like the frame's end and starts the lag early; a failed
// acknowledge makes the board abandon the frame 1 s later, which again looks like
// its end (set 1.65 s after the fault).
constexpr nanoseconds kFaultReach = 2500ms;

TEST(ReliabilityFaults, BoardCallsFailingAtRandom) {
  for (const double rate : {0.10, 1e-3, 1e-4}) {
    SCOPED_TRACE("fail rate " + std::to_string(rate));
    SimRig rig(k10_59_30, /*seed=*/7);
    rig.board.failRate = rate;
    rig.Start();
    const nanoseconds faulty = 3min;
    rig.loop.RunFor(faulty);
    const MonoTime faultsEnd = rig.loop.clock.Now();
    rig.board.failRate = 0;
    rig.loop.RunFor(1min);

    int during = 0, right = 0, near = 0, after = 0;
    for (const fake::ClockSet& set : rig.clock.sets) {
      if (set.due <= faultsEnd) {
        ++during;
        if (rig.Right(set))
          ++right;
        else if (std::chrono::abs(rig.Error(set)) <= 150ms)
          ++near;
      }
      if (rig.Right(set)) continue;
      EXPECT_TRUE(rig.board.FaultBetween(set.due - kFaultReach, set.due))
          << TimeOfDayText(set.tod) << " is wrong by " << rig.Error(set).count()
          << " ns with no fault before it";
      EXPECT_LT(set.due, faultsEnd + kFaultReach) << "still wrong after the faults ended";
    }
    for (const fake::ClockSet& set : rig.clock.sets) after += set.due > faultsEnd + kFaultReach;
    // It runs on through the faults, and after them it sets the clock every second.
    EXPECT_GT(during, faulty / 1s * 6 / 10);
    EXPECT_GE(after, 56);
    std::printf("fail rate %g: %d sets in %lld s, %d right, %d more within 150 ms\n", rate, during,
                static_cast<long long>(faulty / 1s), right, near);
  }
}

// The device is gone for minutes; when it comes back, at any point of the board's
// second, the program is back in step within two frames. A return late in a second
// costs a third: the board then ends its frame late, less than a lag before the
// next frame ends, and the lag that the late frame started (and that the next one
// does not restart) sets the next frame's time early.
TEST(ReliabilityFaults, BoardVanishesAndComesBack) {
  struct Case {
    nanoseconds phase;  // into the board's second
    int frames;         // until the first right set: 1 is the frame under way
  };
  for (const Case c : {Case{0ms, 1},
                       {199ms, 1},
                       {201ms, 1},
                       {300ms, 1},
                       {349ms, 2},
                       {351ms, 2},
                       {690ms, 2},
                       {700ms, 3},
                       {950ms, 3}}) {
    const nanoseconds phase = c.phase;
    SCOPED_TRACE("returns " + std::to_string(phase / 1ms) + " ms into a second");
    SimRig rig(k10_59_30);
    rig.Start();
    rig.loop.RunFor(20s);
    ASSERT_FALSE(rig.clock.sets.empty());
    for (const auto& set : rig.clock.sets) EXPECT_TRUE(rig.Right(set)) << TimeOfDayText(set.tod);

    // Gone while the seconds field is held: that frame is cut short.
    const auto second = std::chrono::floor<std::chrono::seconds>(rig.BoardAt(rig.loop.clock.Now()));
    rig.loop.RunUntil(rig.MonoOf(second + 1s + 300ms));
    rig.board.vanished = true;
    const std::size_t setsBefore = rig.clock.sets.size();
    rig.loop.RunFor(2s);
    EXPECT_LE(rig.clock.sets.size(), setsBefore + 1) << "a set from the cut-short frame at most";
    ASSERT_EQ(rig.panel->DrFlag, 0);
    ASSERT_FALSE(rig.loop.form.timeLag.Enabled());
    // Every poll until the return fails alike and changes nothing: skip them.
    const nanoseconds boardBack = second + 3min + phase;
    rig.loop.clock.Set(rig.MonoOf(boardBack) - 5ms);
    rig.loop.RunUntil(rig.MonoOf(boardBack));
    EXPECT_LE(rig.clock.sets.size(), setsBefore + 1);
    EXPECT_TRUE(rig.loop.form.timedis.Text().empty()) << "a time shown would be stale";

    rig.board.vanished = false;
    const MonoTime back = rig.loop.clock.Now();
    const std::size_t setsAtReturn = rig.clock.sets.size();
    rig.loop.RunFor(30s);
    EXPECT_FALSE(rig.loop.form.timedis.Text().empty()) << "the time comes back with the frames";
    // The frame under way at the return may come late (its set then is late or
    // taken over by the next frame); the next frame is on time: from its set on,
    // every set is right.
    std::size_t firstRight = setsAtReturn;
    while (firstRight < rig.clock.sets.size() && !rig.Right(rig.clock.sets[firstRight]))
      ++firstRight;
    ASSERT_LT(firstRight, rig.clock.sets.size());
    EXPECT_LE(firstRight - setsAtReturn, 1u);
    const auto returnSecond = std::chrono::floor<std::chrono::seconds>(rig.BoardAt(back));
    // A right set is due within a millisecond of its second's start, either side.
    const auto rightSecond =
        std::chrono::round<std::chrono::seconds>(rig.BoardAt(rig.clock.sets[firstRight].due));
    EXPECT_EQ((rightSecond - returnSecond) / 1s, c.frames) << "frames until the first right set";
    for (std::size_t i = firstRight; i < rig.clock.sets.size(); ++i)
      EXPECT_TRUE(rig.Right(rig.clock.sets[i])) << TimeOfDayText(rig.clock.sets[i].tod);
    EXPECT_GE(rig.clock.sets.size() - firstRight, 28u);
  }
}

TEST(ReliabilityFaults, SystemRefusesTheSet) {
  SimRig rig(k10_59_30);
  rig.clock.answer = SetResult{SetResult::Kind::Refused, "Operation not permitted"};
  rig.Start();
  int shown = 0;
  rig.loop.form.timedis.OnShown([&](const std::string& text) {
    ++shown;
    // Shown as the board's second begins: the time keeps running on the display.
    EXPECT_EQ(text, TimeOfDayText(rig.TimeOfDayAt(rig.loop.clock.Now())));
  });
  rig.loop.RunFor(2min);
  EXPECT_GE(shown, 118);
  EXPECT_GE(rig.clock.sets.size(), 117u) << "it keeps trying";
  ASSERT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_NE(rig.notices.messages[0].find("Operation not permitted"), std::string::npos);

  // Told again only after the right came back and went again.
  rig.clock.answer.reset();
  rig.loop.RunFor(5s);
  rig.clock.answer = SetResult{SetResult::Kind::Refused, "Operation not permitted"};
  rig.loop.RunFor(1min);
  EXPECT_EQ(rig.notices.messages.size(), 2u);
}

TEST(ReliabilityFaults, StoreCannotBeWritten) {
  SimRig rig(k10_59_30);
  rig.store.failWrites = true;
  rig.Start("1", "0");
  rig.loop.RunFor(10s);
  auto& form = rig.loop.form;
  form.upRate.SetText("5");
  form.offset.SetText("100");
  form.upRate.SetText("3");
  form.upRate.SetText("4");
  rig.loop.RunFor(1min);

  // The typed values are in effect...
  EXPECT_EQ(rig.panel->UpdateRate, 4);
  EXPECT_EQ(form.timeLag.Interval(), 550);
  const auto& sets = rig.clock.sets;
  ASSERT_GT(sets.size(), 20u);
  const auto& a = sets[sets.size() - 2];
  const auto& b = sets.back();
  EXPECT_EQ(b.due - a.due, 4s);
  const double errorMs = std::chrono::duration<double, std::milli>(rig.Error(b)).count();
  EXPECT_NEAR(errorMs, -100, 2) << "the offset moves the set";
  // ...the user was told once, and what was stored before is still there.
  ASSERT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_NE(rig.notices.messages[0].find("could not store"), std::string::npos);
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "1");
  EXPECT_EQ(rig.store.Stored("Offset"), "0");

  // Once the store takes writes again, the next edit is stored.
  rig.store.failWrites = false;
  form.upRate.SetText("6");
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "6");
  EXPECT_EQ(rig.notices.messages.size(), 1u);
}

}  // namespace
}  // namespace zr806::reliability
