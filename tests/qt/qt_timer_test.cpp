// The form's timers on the Qt loop: start, restart, interval changes, the due
// instant and skipped periods. Real time, with margins wide enough for a loaded
// machine; nothing here measures speed.
#include "platform/qt/qt_timer.h"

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

TEST(QtTimer, DueIsStartPlusIntervalOnTheSteadyClock) {
  App();
  qt::QtTimer timer(200, /*enabled=*/false);
  const MonoTime before = Now();
  timer.SetEnabled(true);
  const MonoTime after = Now();
  EXPECT_GE(timer.Due(), before + 200ms);
  EXPECT_LE(timer.Due(), after + 200ms);
}

TEST(QtTimer, FiresNoEarlierThanDueAndReportsDueMeanwhile) {
  App();
  qt::QtTimer timer(30, /*enabled=*/false);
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

TEST(QtTimer, EnablingARunningTimerDoesNotRestartIt) {
  App();
  qt::QtTimer timer(100, /*enabled=*/true);
  const MonoTime due = timer.Due();
  std::this_thread::sleep_for(10ms);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.Due(), due);
}

TEST(QtTimer, NewIntervalAppliesFromTheNextStart) {
  App();
  qt::QtTimer timer(60, /*enabled=*/false);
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

TEST(QtTimer, DisablingDropsThePendingFiring) {
  App();
  qt::QtTimer timer(10, /*enabled=*/true);
  int firings = 0;
  timer.OnTimer([&] { ++firings; });
  timer.SetEnabled(false);
  RunLoopFor(40);
  EXPECT_EQ(firings, 0);
}

TEST(QtTimer, PeriodicTimerKeepsItsPhaseAndSkipsMissedPeriods) {
  App();
  qt::QtTimer timer(30, /*enabled=*/false);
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

TEST(QtTimer, RestartInsideTheHandlerStartsAFreshInterval) {
  App();
  qt::QtTimer timer(20, /*enabled=*/false);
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

}  // namespace
}  // namespace zr806
