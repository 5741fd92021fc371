#include "panel/panel806.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "fakes/fakes.h"

// The panel hands each frame on: to the clock at its lag's due instant, and to the
// frame consumers when it is whole and its lag ran its course.
namespace zr806 {
namespace {

using namespace std::chrono_literals;

// The whole panel: frames from the board once a second, the lag, the cycle.
TEST(PanelFrames, EveryPeriodSetsTheBoardTimePlusOneAtTheLagsDueInstant) {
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
    EXPECT_EQ(rig.loop.form.timedis.Text(),
              TimeOfDayText({(t + 1) / 3600, (t + 1) / 60 % 60, (t + 1) % 60}));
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

TEST(PanelFrames, OffsetMovesTheDueInstant) {
  fake::PanelRig rig;
  rig.store.Store("Offset", "-250");
  rig.store.Store("UpdatePeriod", "1");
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
TEST(PanelFrames, AFrameEndSeenAfterAStallCountsAsJustNow) {
  fake::PanelRig rig;
  rig.store.Store("UpdatePeriod", "1");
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
TEST(PanelFrames, EveryFrameIsHandedOnAtTheInstantItsSecondBegins) {
  fake::PanelRig rig;
  rig.store.Store("Offset", "100");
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
TEST(PanelFrames, FramesFasterThanTheLagAreNotHandedOn) {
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
TEST(PanelFrames, OnlyFramesWithAllThreeFieldsTakenAreHandedOn) {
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

TEST(PanelFrames, NoFrameNoCycle) {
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
