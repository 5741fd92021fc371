// The form's timers on the Qt loop: start, restart, interval changes, the due
// instant and skipped periods. Real time, with margins wide enough for a loaded
// machine; nothing here measures speed.
#include "backends/qt/qt_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/monotonic.h"
#include "qt/qt_app.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using test::App;
using test::RunLoopFor;
using test::RunLoopUntil;

MonoTime Now() { return SteadyClock().Now(); }

TEST(QtTimerLoop, DueIsStartPlusIntervalOnTheSteadyClock) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer timer(loop.scheduler(), 200, /*enabled=*/false);
  const MonoTime before = Now();
  timer.SetEnabled(true);
  const MonoTime after = Now();
  EXPECT_GE(timer.Due(), before + 200ms);
  EXPECT_LE(timer.Due(), after + 200ms);
}

TEST(QtTimerLoop, FiresNoEarlierThanDueAndReportsDueMeanwhile) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer timer(loop.scheduler(), 30, /*enabled=*/false);
  MonoTime dueInHandler{}, firedAt{};
  timer.OnTimer([&] {
    firedAt = Now();
    dueInHandler = timer.Due();
    timer.SetEnabled(false);  // as TimeLag_Timer does
  });
  timer.SetEnabled(true);
  const MonoTime due = timer.Due();
  ASSERT_TRUE(RunLoopUntil([&] { return firedAt != MonoTime{}; }));
  EXPECT_EQ(dueInHandler, due);
  EXPECT_GE(firedAt, due);
  EXPECT_FALSE(timer.Enabled());
}

TEST(QtTimerLoop, EnablingARunningTimerDoesNotRestartIt) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer timer(loop.scheduler(), 100, /*enabled=*/true);
  const MonoTime due = timer.Due();
  std::this_thread::sleep_for(10ms);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.Due(), due);
}

TEST(QtTimerLoop, NewIntervalAppliesFromTheNextStart) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer timer(loop.scheduler(), 60, /*enabled=*/false);
  int firings = 0;
  timer.OnTimer([&] {
    ++firings;
    timer.SetEnabled(false);
  });
  timer.SetEnabled(true);
  const MonoTime due = timer.Due();
  timer.SetInterval(5000);
  EXPECT_EQ(timer.Due(), due);
  ASSERT_TRUE(RunLoopUntil([&] { return firings == 1; }));  // still the 60 ms start

  const MonoTime before = Now();
  timer.SetEnabled(true);
  EXPECT_GE(timer.Due(), before + 5000ms);
  EXPECT_EQ(timer.Interval(), 5000);
  timer.SetEnabled(false);
}

TEST(QtTimerLoop, DisablingDropsThePendingFiring) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer timer(loop.scheduler(), 10, /*enabled=*/true);
  int firings = 0;
  timer.OnTimer([&] { ++firings; });
  timer.SetEnabled(false);
  RunLoopFor(40);
  EXPECT_EQ(firings, 0);
}

TEST(QtTimerLoop, PeriodicTimerKeepsItsPhaseAndSkipsMissedPeriods) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer timer(loop.scheduler(), 30, /*enabled=*/false);
  std::vector<MonoTime> dues;
  MonoTime blockEnd{};
  timer.OnTimer([&] {
    dues.push_back(timer.Due());
    if (dues.size() == 2) {
      std::this_thread::sleep_for(100ms);  // three periods missed
      blockEnd = Now();
    }
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(RunLoopUntil([&] { return dues.size() >= 4; }));
  timer.SetEnabled(false);
  EXPECT_EQ(dues[1] - dues[0], 30ms);  // due from the last due, not from the firing
  // After the block, one firing a period later, not a burst of the missed ones.
  EXPECT_GE(dues[2], blockEnd + 30ms);
  EXPECT_LT(dues[2], blockEnd + 60ms);
  EXPECT_EQ(dues[3] - dues[2], 30ms);
}

TEST(QtTimerLoop, RestartInsideTheHandlerStartsAFreshInterval) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer timer(loop.scheduler(), 20, /*enabled=*/false);
  std::vector<MonoTime> dues;
  MonoTime restartedAt{};
  timer.OnTimer([&] {
    dues.push_back(timer.Due());
    if (dues.size() == 1) {
      timer.SetEnabled(false);
      std::this_thread::sleep_for(5ms);
      restartedAt = Now();
      timer.SetEnabled(true);
    }
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(RunLoopUntil([&] { return dues.size() >= 2; }));
  timer.SetEnabled(false);
  EXPECT_GE(dues[1], restartedAt + 20ms);
  EXPECT_LT(dues[1], restartedAt + 21ms);
}

// The loop sleeps towards the earliest due instant: a timer enabled later, due
// sooner, must wake it, from outside a firing and from inside one.
TEST(QtTimerLoop, ATimerDueSoonerThanTheArmedOneStillFiresOnTime) {
  App();
  qt::QtTimerLoop loop;
  ScheduledTimer slow(loop.scheduler(), 10000, /*enabled=*/true);
  ScheduledTimer soon(loop.scheduler(), 20, /*enabled=*/false);
  ScheduledTimer fromHandler(loop.scheduler(), 20, /*enabled=*/false);
  MonoTime soonAt{}, handlerAt{};
  std::thread::id firedOn;
  soon.OnTimer([&] {
    soonAt = Now();
    firedOn = std::this_thread::get_id();
    soon.SetEnabled(false);
    fromHandler.SetEnabled(true);
  });
  fromHandler.OnTimer([&] {
    handlerAt = Now();
    fromHandler.SetEnabled(false);
  });
  RunLoopFor(5);
  soon.SetEnabled(true);
  const MonoTime due = soon.Due();
  ASSERT_TRUE(RunLoopUntil([&] { return handlerAt != MonoTime{}; }));
  EXPECT_GE(soonAt, due);
  EXPECT_LT(soonAt, due + 2s);  // not at the slow timer's 10 s
  EXPECT_GE(handlerAt, soonAt + 20ms);
  EXPECT_LT(handlerAt, soonAt + 2s);
  EXPECT_EQ(firedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace zr806
