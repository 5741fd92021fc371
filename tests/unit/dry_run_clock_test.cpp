/*
 * Checks that DryRunClock prints the time of day it would set instead of setting it. The tests
 * read its output from a string stream and control lateness through a manual clock, which stands
 * still unless moved, so the expected text is exact. They cover flushing, late sets and refused
 * times.
 */
#include "backends/sim/dry_run_clock.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes/fakes.h"

namespace zr806 {
namespace {

// Counts flushes, so a line left sitting in a buffer shows.
class FlushCountingBuffer final : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  // Flushing a stream ends up here, through its buffer's pubsync.
  int sync() override {
    ++flushes;
    return std::stringbuf::sync();
  }
};

TEST(DryRunClock, SaysWhatItWouldSetAndFlushesEachLine) {
  FlushCountingBuffer buffer;
  std::ostream out(&buffer);
  fake::ManualClock mono;
  DryRunClock clock(out, mono);

  const struct {
    TimeOfDay tod;
    const char* text;
  } cases[] = {{{0, 0, 0}, "00:00:00"}, {{9, 5, 7}, "09:05:07"}, {{23, 59, 59}, "23:59:59"}};
  std::string expected;
  int lines = 0;
  for (const auto& c : cases) {
    // Due exactly now, so no lateness enters the text.
    const SetResult result = clock.SetLocalTimeOfDay(c.tod, mono.Now());
    EXPECT_EQ(result.kind, SetResult::Kind::Set) << c.text;
    expected += std::string("dry run: would set the time of day to ") + c.text + "\n";
    EXPECT_EQ(buffer.str(), expected);
    // One more flush for each set, neither none nor two.
    EXPECT_EQ(buffer.flushes, ++lines);
  }
}

// A set that comes late (the program was stopped, or starved) would set the time
// of day plus its lateness, as the real clock does: that is what is printed.
TEST(DryRunClock, ALateSetSaysTheTimeItWouldReallySet) {
  using namespace std::chrono_literals;
  // Only whole seconds of lateness count: 61.4 s moves 10:00:05 by 61 s to 10:01:06, and 999 ms
  // changes nothing. The sum wraps at midnight, and an early set is printed as if on time.
  const struct {
    TimeOfDay tod;
    MonoTime late;
    const char* line;
  } cases[] = {
      {{10, 0, 5}, 999ms, "10:00:05"},
      {{10, 0, 5}, -2s, "10:00:05"},
      {{10, 0, 5}, 61s + 400ms, "10:01:06 (10:00:05 came 61 s late)"},
      {{23, 59, 58}, 3s, "00:00:01 (23:59:58 came 3 s late)"},
      {{0, 0, 1}, 48h, "00:00:01 (00:00:01 came 172800 s late)"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    fake::ManualClock mono;
    DryRunClock clock(out, mono);
    // A negative lateness puts the due time in the future.
    const MonoTime due = mono.Now() - c.late;
    EXPECT_EQ(clock.SetLocalTimeOfDay(c.tod, due).kind, SetResult::Kind::Set);
    EXPECT_EQ(out.str(), std::string("dry run: would set the time of day to ") + c.line + "\n");
  }
}

TEST(DryRunClock, OutOfRangeIsNotSetAndPrintsNothing) {
  std::ostringstream out;
  fake::ManualClock mono;
  DryRunClock clock(out, mono);
  for (const TimeOfDay tod : {TimeOfDay{24, 0, 0}, TimeOfDay{0, 60, 0}, TimeOfDay{0, 0, 60},
                              TimeOfDay{-1, 0, 0}, TimeOfDay{99, 99, 99}}) {
    const SetResult result = clock.SetLocalTimeOfDay(tod, MonoTime{});
    EXPECT_EQ(result.kind, SetResult::Kind::NotSet);
    EXPECT_FALSE(result.reason.empty());
  }
  // Checked after the loop, so one line from any of the refused times would show.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zr806
