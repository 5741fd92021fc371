// Days of frames from the simulated board in simulated time: every set is the
// board's time plus one second, on the second, with no drift and no growth.
// A simulated day by default; ZR806_SOAK=week runs seven.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // from the ASan runtime
#else
#include <malloc.h>
#endif

#include "reliability_rig.h"

namespace zr806::reliability {
namespace {

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Polls on the 1 ms grid that the polling timer keeps, but only where a poll can
// see something new. The board changes its registers only when written or at its
// own instants (a frame's first field, the restart gap, the seconds field's drop);
// the handshake writes only when it has seen a change. So after a poll that wrote
// nothing, every poll until the board's next instant would read the same status
// and do nothing: the driver goes straight to the last grid instant before it.
// A week at every millisecond would be 600 million firings; this is about a dozen
// a second. SkipsOnlyPollsThatDoNothing checks it against the real 1 ms timer.
class SkippingDriver {
 public:
  explicit SkippingDriver(SimRig& rig) : rig_(rig) {
    auto& polling = rig.loop.form.pollingTimer;
    next_ = polling.Due();
    grid_ = next_;
    polling.SetEnabled(false);
  }

  void RunUntil(MonoTime end) {
    while (next_ <= end) {
      rig_.loop.RunUntil(next_ - 1ns);  // the lag timer; at a tie the poll goes first
      rig_.loop.clock.Set(next_);
      const std::uint64_t writes = rig_.board.writes;
      rig_.panel->PollingTimer_Timer();
      ++polls;
      MonoTime next = next_ + 1ms;
      if (rig_.board.writes == writes) next = std::max(next, LastGridBefore(NextBoardInstant()));
      next_ = next;
    }
    rig_.loop.RunUntil(end);
  }

  std::uint64_t polls = 0;

 private:
  MonoTime NextBoardInstant() const {
    const nanoseconds b = rig_.BoardAt(next_);
    const nanoseconds s = std::chrono::floor<std::chrono::seconds>(b);
    for (const nanoseconds at :
         {s + SimBoard::kFrameStart, s + SimBoard::kFrameStart + SimBoard::kRestartGap,
          s + SimBoard::kFrameEnd})
      if (at > b) return rig_.MonoOf(at);
    return rig_.MonoOf(s + 1s + SimBoard::kFrameStart);
  }
  MonoTime LastGridBefore(MonoTime t) const { return grid_ + (t - grid_ - 1ns) / 1ms * 1ms; }

  SimRig& rig_;
  MonoTime grid_;
  MonoTime next_;
};

// Just before midnight, at an odd fraction of a second.
constexpr nanoseconds kStart = 23h + 58min + 30s + 777777777ns;

TEST(ReliabilitySoak, SkipsOnlyPollsThatDoNothing) {
  SimRig every(kStart), skipping(kStart);
  every.Start();
  skipping.Start();
  SkippingDriver driver(skipping);
  every.loop.RunFor(3min);
  driver.RunUntil(skipping.loop.clock.Now() + 3min);
  ASSERT_EQ(every.clock.sets.size(), skipping.clock.sets.size());
  ASSERT_GT(every.clock.sets.size(), 170u);
  for (std::size_t i = 0; i < every.clock.sets.size(); ++i) {
    EXPECT_EQ(TimeOfDayText(every.clock.sets[i].tod), TimeOfDayText(skipping.clock.sets[i].tod))
        << i;
    EXPECT_EQ(every.clock.sets[i].due, skipping.clock.sets[i].due) << i;
  }
  EXPECT_LT(driver.polls, 180u * 20);
}

TEST(ReliabilitySoak, DaysOfFrames) {
  const char* soak = std::getenv("ZR806_SOAK");
  const int days = soak && std::strcmp(soak, "week") == 0 ? 7 : 1;
  RecordProperty("days", days);
  SimRig rig(kStart);
  rig.Start();
  SkippingDriver driver(rig);

  std::int64_t shown = 0, midnights = 0, sets = 0;
  nanoseconds minError = 1h, maxError = -1h;
  rig.loop.form.timedis.OnShown([&](const std::string& text) {
    ++shown;
    midnights += text == "00:00:00";
  });
  std::size_t heapAfterHourOne = 0;
  const MonoTime start = rig.loop.clock.Now();
  for (int hour = 1; hour <= days * 24; ++hour) {
    driver.RunUntil(start + hour * 1h);
    for (const fake::ClockSet& set : rig.clock.sets) {
      const nanoseconds e = rig.Error(set);
      minError = std::min(minError, e);
      maxError = std::max(maxError, e);
      // On the board's second, within the polling interval that saw the frame's end.
      ASSERT_LT(std::chrono::abs(e), 1ms)
          << TimeOfDayText(set.tod) << " error " << e.count() << " ns";
    }
    sets += static_cast<std::int64_t>(rig.clock.sets.size());
    rig.clock.sets.clear();
    rig.clock.sets.shrink_to_fit();
    if (hour == 1) heapAfterHourOne = HeapInUse();
  }

  const std::int64_t seconds = days * 86400;
  // One frame a second, each shown; every one set but the first and midnight's.
  EXPECT_NEAR(shown, seconds, 1);
  EXPECT_EQ(midnights, days);
  EXPECT_EQ(sets, shown - 1 - midnights);
  EXPECT_TRUE(rig.notices.messages.empty());
  // No drift: the error keeps to the poll grid's fixed phase against the board.
  EXPECT_LT(maxError - minError, 1ms);
  EXPECT_EQ(rig.panel->TimeString.size(), 8u);
  EXPECT_EQ(rig.panel->Secctr, 1);
  EXPECT_LE(HeapInUse(), heapAfterHourOne + 1024) << "grew after the first hour";
  RecordProperty("polls", static_cast<int>(driver.polls));
}

}  // namespace
}  // namespace zr806::reliability
