/*
 * Runs the whole panel on a rig of fakes and checks its life from start-up to shutdown, with
 * failing calls, a locked store and a restart in between. What the panel should find at its start,
 * such as stored settings or a failing board, is put in the rig before Start builds the panel.
 * After that the tests move the fake loop's time on and look at the recorded calls, the form and
 * the clock sets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fakes/fakes.h"
#include "panel/panel806.h"
#include "platform/notify_icon_data.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using Journal = std::vector<std::string>;

TEST(PanelLifecycle, StartUpRunsItsStepsInOrderBeforeAnyPolling) {
  fake::PanelRig rig;
  // Recording has to begin before Start, or the journal would miss the calls made there. It is
  // compared whole, so an extra call fails the test as much as a wrong order does.
  rig.Record();
  Panel806& panel = rig.Start();
  EXPECT_EQ(rig.journal, (Journal{
                             "Shell_NotifyIconA(0)",
                             "BoardOpen",
                             "SaveSetting(UpdatePeriod, 60)",
                             "SaveSetting(Offset, 0)",
                             "ReadRegister(0)",
                             "WriteRegister(0, 0)",
                         }));
  EXPECT_EQ(panel.Secctr, 2);
  EXPECT_EQ(panel.UpdateRate, 60);
  EXPECT_FALSE(rig.loop.form.window.Visible());
  EXPECT_TRUE(rig.loop.form.pollingTimer.Enabled());
  EXPECT_FALSE(rig.loop.form.timeLag.Enabled());

  // Emptied so that the one millisecond that follows shows its single poll alone.
  rig.journal.clear();
  rig.loop.RunFor(1ms);
  EXPECT_EQ(rig.journal, Journal{"ReadRegister(0)"});
}

// The flag keeps the value of bit 0x80 and no other: 0x83 and 0x180 both give 128, and 0x7F gives
// 0. A failed read gives 0 too, and register 0 is still written with 0 as the last call.
TEST(PanelLifecycle, PrimeTakesTheDataReadyBitAlone) {
  struct Case {
    std::int32_t status;
    bool readFails;
    std::int16_t drFlag;
  };
  const std::vector<Case> cases = {
      {0x00, false, 0}, {0x80, false, 128},  {0x83, false, 128},
      {0x7F, false, 0}, {0x180, false, 128}, {40000, false, 0},  // beyond 16 bits: the step fails
      {0x80, true, 0},
  };
  for (const auto& c : cases) {
    fake::PanelRig rig;
    rig.board.reg[0] = c.status;
    rig.board.failRead0 = c.readFails;
    Panel806& panel = rig.Start();
    EXPECT_EQ(panel.DrFlag, c.drFlag) << c.status << " " << c.readFails;
    EXPECT_EQ(panel.Secctr, 2);
    ASSERT_FALSE(rig.board.calls.empty());
    EXPECT_EQ(rig.board.calls.back(),
              (fake::BoardCall{fake::DispatchId::WriteRegister, 0, 0, false}));
  }
}

TEST(PanelLifecycle, BoardThatFailsEverythingStillGivesARunningPanel) {
  fake::PanelRig rig;
  auto& b = rig.board;
  b.failOpen = b.failClose = b.failRead0 = b.failRead1 = b.failWrite = true;
  // The bit is set on the board, so a DrFlag of 0 shows that the failed read left nothing behind.
  b.reg[0] = 0x80;
  Panel806& panel = rig.Start();
  EXPECT_EQ(rig.shell.calls.size(), 1u);
  EXPECT_EQ(panel.DrFlag, 0);
  EXPECT_EQ(panel.Secctr, 2);
  EXPECT_EQ(panel.UpdateRate, 60);
  EXPECT_EQ(rig.loop.form.upRate.Text(), "60");

  // The calls made by Start are dropped, so the counts below cover the 3 s alone: 3000 firings 1
  // ms apart.
  b.ClearCalls();
  rig.loop.RunFor(3s);
  // One attempted read a firing, and another try at the open once a second.
  EXPECT_EQ(std::count_if(b.calls.begin(), b.calls.end(),
                          [](const fake::BoardCall& c) {
                            return c.op == fake::DispatchId::ReadRegister && c.reg == 0 && c.failed;
                          }),
            3000);
  EXPECT_EQ(
      std::count_if(b.calls.begin(), b.calls.end(),
                    [](const fake::BoardCall& c) { return c.op == fake::DispatchId::BoardOpen; }),
      3);
  // 3000 reads and 3 opens make up the whole list, so no register is written while the board
  // fails.
  EXPECT_EQ(b.calls.size(), 3003u);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "");
  EXPECT_TRUE(rig.clock.sets.empty());
  EXPECT_TRUE(rig.notices.messages.empty());

  EXPECT_TRUE(rig.loop.form.window.Close());
  // One call added the icon at the start and one removes it here, although closing the board
  // failed.
  EXPECT_EQ(rig.shell.calls.size(), 2u);
}

TEST(PanelLifecycle, ShutdownClosesTheBoardThenRemovesTheIconEachWhateverTheOtherDoes) {
  struct Case {
    bool closeFails, shellFails;
  };
  for (const Case c : {Case{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::to_string(c.closeFails) + std::to_string(c.shellFails));
    fake::PanelRig rig;
    rig.Start();
    rig.Record();
    // The faults are set after Start, so they strike the shutdown alone.
    rig.board.failClose = c.closeFails;
    rig.shell.fail = c.shellFails;
    EXPECT_TRUE(rig.loop.form.window.Close());  // never refused
    EXPECT_EQ(rig.journal, (Journal{"BoardClose", "Shell_NotifyIconA(2)"}));
  }
}

// A store locked by another program: the edit waits, the polling goes on and
// stores it once the lock is let go; what is left at shutdown gets a bounded wait.
TEST(PanelLifecycle, AnEditThatFindsTheStoreLockedIsStoredByTheLoopOrAtShutdown) {
  fake::PanelRig rig;
  rig.Start();
  rig.store.locked = true;
  rig.loop.form.upRate.SetText("5");
  rig.loop.RunFor(3s);
  // Still the default that Start stored, as the edit has not got past the lock.
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "60");
  rig.store.locked = false;
  rig.loop.RunFor(2s);
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "5");

  rig.store.locked = true;
  rig.loop.form.offset.SetText("7");
  // The lock is still held here, so the 7 can get in only through the bounded wait; the count of 1
  // below shows that the retries while polling used none.
  EXPECT_TRUE(rig.loop.form.window.Close());
  EXPECT_EQ(rig.store.Stored("Offset"), "7");
  EXPECT_EQ(rig.store.boundedWaits, 1);
}

TEST(PanelLifecycle, HidingThePanelLeavesTheTimersRunning) {
  fake::PanelRig rig;
  rig.store.Store("UpdatePeriod", "1");
  rig.Start();
  rig.loop.form.picture1.Post(WM_LBUTTONUP);
  ASSERT_TRUE(rig.loop.form.window.Visible());
  rig.loop.form.hide.Click();
  EXPECT_FALSE(rig.loop.form.window.Visible());
  EXPECT_TRUE(rig.loop.form.pollingTimer.Enabled());
  EXPECT_EQ(rig.shell.calls.size(), 1u);  // the icon stays

  // The panel shows each frame's time plus one second, so 12 ends as 09:30:13. With a period of 1
  // the first frame sets nothing and the next two set the clock.
  for (const int sec : {10, 11, 12}) {
    fake::SendFrame(rig.loop, rig.board, 9, 30, sec);
    rig.loop.RunFor(1s);
  }
  EXPECT_EQ(rig.loop.form.timedis.Text(), "09:30:13");
  EXPECT_EQ(rig.clock.sets.size(), 2u);
  EXPECT_FALSE(rig.loop.form.window.Visible());
}

// A board that frames a second every second for a while, across midnight, with the
// panel restarted halfway on what it stored.
TEST(PanelScenario, MidnightAndARestart) {
  fake::MemoryStore kept;
  // Counts on through both runs, so the restarted panel gets the second that follows the last one
  // sent.
  int t = 23 * 3600 + 58 * 60;  // 23:58:00
  auto runFrames = [&](fake::PanelRig& rig, int frames) {
    for (int i = 0; i < frames; ++i, ++t) {
      const MonoTime second = rig.loop.clock.Now();
      const int now = t % 86400;
      fake::SendFrame(rig.loop, rig.board, now / 3600, now / 60 % 60, now % 60);
      // Sending a frame takes time itself, so the wait runs to a fixed instant and not for a
      // further second, which keeps the frames one second apart.
      rig.loop.RunUntil(second + 1s);
    }
  };
  {
    fake::PanelRig rig;
    rig.store.Store("UpdatePeriod", "30");
    rig.Start();
    runFrames(rig, 100);  // through 23:59:39
    // With a period of 30 the sets fall on frames 2, 32, 62 and 92.
    ASSERT_EQ(rig.clock.sets.size(), 4u);
    EXPECT_EQ(rig.clock.sets.back().tod.seconds, 32);  // frame 92 gives 23:59:32
    rig.loop.form.offset.SetText("-50");
    rig.loop.form.window.Close();
    // Copied after the close and before the rig goes out of scope with its store.
    kept = rig.store;
  }
  fake::PanelRig rig;
  rig.store = kept;
  rig.Start();
  // The offset came through the restart: the lag is 650 ms less the offset, and 650 + 50 is 700.
  EXPECT_EQ(rig.loop.form.timeLag.Interval(), 700);
  runFrames(rig, 62);  // 23:59:40 through 00:00:41
  // Sets on frames 2, 32, 62 of this run: 23:59:42, 00:00:12, 00:00:42.
  ASSERT_EQ(rig.clock.sets.size(), 3u);
  const TimeOfDay expected[] = {{23, 59, 42}, {0, 0, 12}, {0, 0, 42}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.clock.sets[i].tod.hours, expected[i].hours);
    EXPECT_EQ(rig.clock.sets[i].tod.minutes, expected[i].minutes);
    EXPECT_EQ(rig.clock.sets[i].tod.seconds, expected[i].seconds);
  }
  EXPECT_EQ(rig.loop.form.timedis.Text(), "00:00:42");
}

// The three frames show 23:59:58, 23:59:59 and 00:00:00. The first of a run sets nothing and
// midnight is left out, so one set remains.
TEST(PanelScenario, MidnightFrameIsShownButNeverSet) {
  fake::PanelRig rig;
  rig.store.Store("UpdatePeriod", "1");
  rig.Start();
  for (const int sec : {57, 58, 59}) {
    const MonoTime second = rig.loop.clock.Now();
    fake::SendFrame(rig.loop, rig.board, 23, 59, sec);
    rig.loop.RunUntil(second + 1s);
  }
  EXPECT_EQ(rig.loop.form.timedis.Text(), "00:00:00");
  ASSERT_EQ(rig.clock.sets.size(), 1u);  // 23:59:59; the midnight frame is not set
  EXPECT_EQ(rig.clock.sets[0].tod.seconds, 59);
}

}  // namespace
}  // namespace zr806
