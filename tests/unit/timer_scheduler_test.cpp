#include "backends/timers/timer_scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/console/console_loop.h"
#include "fakes/fakes.h"

// Present in the sanitizer runtimes (the test build), absent otherwise.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));

namespace zr806 {
namespace {

using namespace std::chrono_literals;

TEST(TimerScheduler, FiresDueTimersInOrderOfDueInstantTiesInCreationOrder) {
  fake::ManualClock clock;
  TimerScheduler scheduler(clock);
  std::string order;
  ScheduledTimer late(scheduler, 5, true), first(scheduler, 2, true), tieA(scheduler, 3, true),
      tieB(scheduler, 3, true), notYet(scheduler, 9, true);
  late.OnTimer([&] { order += "late "; });
  first.OnTimer([&] { order += "first "; });
  tieA.OnTimer([&] { order += "tieA "; });
  tieB.OnTimer([&] { order += "tieB "; });
  notYet.OnTimer([&] { order += "notYet "; });

  clock.Advance(7ms);  // all but notYet are due, late ones only once each
  scheduler.FireDue();
  EXPECT_EQ(order, "first tieA tieB late ");
}

// A handler that takes longer than its period: the periods it took are skipped
// too, so the next firing is a period after it ends, not at once.
TEST(TimerScheduler, PeriodsMissedInsideTheHandlerAreSkipped) {
  fake::ManualClock clock;
  TimerScheduler scheduler(clock);
  ScheduledTimer t(scheduler, 10, true);
  const MonoTime start = clock.Now();
  int firings = 0;
  t.OnTimer([&] {
    if (++firings == 1) clock.Advance(35ms);
  });
  clock.Advance(10ms);
  scheduler.FireDue();
  EXPECT_EQ(t.Due(), start + 55ms);
  scheduler.FireDue();
  EXPECT_EQ(firings, 1);
  clock.Advance(10ms);
  scheduler.FireDue();
  EXPECT_EQ(firings, 2);
  EXPECT_EQ(t.Due(), start + 65ms);  // the phase kept from there
}

// A handler may end another timer due in the same round, or throw: neither is
// fired from a dead timer nor fired again at once, without end.
TEST(TimerScheduler, AHandlerThatEndsATimerOrThrowsLeavesTheRoundSound) {
  fake::ManualClock clock;
  TimerScheduler scheduler(clock);
  ScheduledTimer first(scheduler, 5, true);
  auto second = std::make_unique<ScheduledTimer>(scheduler, 5, true);
  int secondFirings = 0;
  second->OnTimer([&] { ++secondFirings; });
  first.OnTimer([&] { second.reset(); });
  clock.Advance(5ms);
  scheduler.FireDue();
  EXPECT_EQ(secondFirings, 0);

  ScheduledTimer throwing(scheduler, 5, true);
  throwing.OnTimer([] { throw std::runtime_error("handler"); });
  first.OnTimer([] {});
  clock.Advance(5ms);
  EXPECT_THROW(scheduler.FireDue(), std::runtime_error);
  EXPECT_GT(throwing.Due(), clock.Now());
}

TEST(TimerScheduler, TellsTheLoopOfEachEnablingThatGivesANewDueInstant) {
  fake::ManualClock clock;
  TimerScheduler scheduler(clock);
  int told = 0;
  scheduler.OnEnabled([&] { ++told; });
  ScheduledTimer a(scheduler, 5, true), b(scheduler, 5, false);
  EXPECT_EQ(told, 1);
  a.SetEnabled(true);  // running: no restart, no new instant
  b.SetEnabled(false);
  EXPECT_EQ(told, 1);
  b.SetEnabled(true);
  EXPECT_EQ(told, 2);
  // From a handler, as the polling timer enables the lag timer.
  a.OnTimer([&] {
    b.SetEnabled(false);
    b.SetEnabled(true);
  });
  clock.Advance(5ms);
  scheduler.FireDue();
  EXPECT_EQ(told, 3);
}

std::atomic<long> gMallocs{0};
void CountMalloc(const volatile void*, std::size_t) { ++gMallocs; }
void IgnoreFree(const volatile void*) {}

TEST(TimerScheduler, FiringThePollingTimerAllocatesNothing) {
  if (!__sanitizer_install_malloc_and_free_hooks)
    GTEST_SKIP() << "allocations are counted through the sanitizer runtime";
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree);
  ASSERT_TRUE(installed);

  fake::SimulatedLoop loop;
  int firings = 0;
  loop.form.pollingTimer.OnTimer([&] { ++firings; });
  loop.RunFor(5ms);
  const long before = gMallocs.load();
  loop.RunFor(1s);
  EXPECT_EQ(firings, 1005);
  EXPECT_EQ(gMallocs.load() - before, 0);
}

TEST(ConsoleLoop, WaitsOnEveryWatchedDescriptorBesideTheTimers) {
  SteadyClock clock;
  TimerScheduler scheduler(clock);
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  std::atomic<bool> stop{false};
  std::vector<char> seen;
  const auto take = [&](int fd) {
    char c = 0;
    ASSERT_EQ(read(fd, &c, 1), 1);
    seen.push_back(c);
  };
  scheduler.Watch(a[0], [&] { ADD_FAILURE() << "a replaced handler ran"; });
  scheduler.Watch(a[0], [&] {
    take(a[0]);
    ASSERT_EQ(write(b[1], "b", 1), 1);
  });
  scheduler.Watch(b[0], [&] {
    take(b[0]);
    stop = true;
  });
  ScheduledTimer far(scheduler, 60'000, true);  // only the descriptors wake the loop
  ASSERT_EQ(write(a[1], "a", 1), 1);
  RunConsoleLoop(scheduler, stop);
  EXPECT_EQ(seen, (std::vector<char>{'a', 'b'}));
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

// A descriptor readable at every round (a flood of requests) is left out of the
// wait while it rests: the loop sleeps on its timers instead of spinning on it.
TEST(ConsoleLoop, ARestingDescriptorIsNotWaitedOn) {
  SteadyClock clock;
  TimerScheduler scheduler(clock);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);  // never read: readable throughout
  int calls = 0;
  scheduler.Watch(p[0], [&] {
    ++calls;
    scheduler.Rest(p[0], clock.Now() + std::chrono::hours(1));
  });
  std::atomic<bool> stop{false};
  ScheduledTimer end(scheduler, 50, true);
  end.OnTimer([&] { stop = true; });
  RunConsoleLoop(scheduler, stop);
  EXPECT_EQ(calls, 1);
  close(p[0]);
  close(p[1]);
}

// A stop signal that comes between the loop's look at its flag and its wait, or
// while a loop that is behind spins round after round, ends the loop at once.
std::atomic<bool> gTermed{false};

struct StopSignalTest : ::testing::Test {
  struct sigaction old {};
  StopSignalTest() {
    struct sigaction action {};
    action.sa_handler = [](int) { gTermed = true; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &old);
    gTermed = false;
  }
  ~StopSignalTest() override { sigaction(SIGTERM, &old, nullptr); }
};

// Raises SIGTERM on its `at`-th reading, from inside the loop. Real time, or
// with a `step` each reading that much later than the last.
struct RaisingClock final : MonotonicClock {
  SteadyClock real;
  mutable int readings = 0;
  int at = 0;
  MonoTime step;
  explicit RaisingClock(MonoTime step) : step(step) {}
  MonoTime Now() const override {
    if (++readings == at) raise(SIGTERM);
    return step > 0ns ? readings * step : real.Now();
  }
};

TEST_F(StopSignalTest, OneJustBeforeTheWaitEndsItAtOnce) {
  RaisingClock clock(0ns);
  TimerScheduler scheduler(clock);
  ScheduledTimer far(scheduler, 10'000, true);  // the wait, were the signal missed
  bool waitedOut = false;
  far.OnTimer([&] { waitedOut = gTermed = true; });
  clock.at = clock.readings + 1;  // the loop's first reading, after its look at the flag
  RunConsoleLoop(scheduler, gTermed);
  EXPECT_TRUE(gTermed);
  EXPECT_FALSE(waitedOut);
}

TEST_F(StopSignalTest, OneWhileTheLoopIsBehindEndsIt) {
  RaisingClock clock(10ms);  // each round finds the timer overdue: no wait at all
  TimerScheduler scheduler(clock);
  ScheduledTimer polling(scheduler, 1, true);
  int firings = 0;
  bool missed = false;
  polling.OnTimer([&] {
    if (++firings == 1000) missed = gTermed = true;
  });
  clock.at = clock.readings + 20;
  RunConsoleLoop(scheduler, gTermed);
  EXPECT_TRUE(gTermed);
  EXPECT_FALSE(missed);
}

}  // namespace
}  // namespace zr806
