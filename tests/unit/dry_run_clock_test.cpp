#include "backends/sim/dry_run_clock.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zr806 {
namespace {

// Counts flushes, so a line left sitting in a buffer shows.
class FlushCountingBuffer final : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  int sync() override {
    ++flushes;
    return std::stringbuf::sync();
  }
};

TEST(DryRunClock, SaysWhatItWouldSetAndFlushesEachLine) {
  FlushCountingBuffer buffer;
  std::ostream out(&buffer);
  DryRunClock clock(out);

  const struct {
    TimeOfDay tod;
    const char* text;
  } cases[] = {{{0, 0, 0}, "00:00:00"}, {{9, 5, 7}, "09:05:07"}, {{23, 59, 59}, "23:59:59"}};
  std::string expected;
  int lines = 0;
  for (const auto& c : cases) {
    const SetResult result = clock.SetLocalTimeOfDay(c.tod, MonoTime{});
    EXPECT_EQ(result.kind, SetResult::Kind::Set) << c.text;
    expected += std::string("dry run: would set the time of day to ") + c.text + "\n";
    EXPECT_EQ(buffer.str(), expected);
    EXPECT_EQ(buffer.flushes, ++lines);
  }
}

TEST(DryRunClock, OutOfRangeIsNotSetAndPrintsNothing) {
  std::ostringstream out;
  DryRunClock clock(out);
  for (const TimeOfDay tod : {TimeOfDay{24, 0, 0}, TimeOfDay{0, 60, 0}, TimeOfDay{0, 0, 60},
                              TimeOfDay{-1, 0, 0}, TimeOfDay{99, 99, 99}}) {
    const SetResult result = clock.SetLocalTimeOfDay(tod, MonoTime{});
    EXPECT_EQ(result.kind, SetResult::Kind::NotSet);
    EXPECT_FALSE(result.reason.empty());
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zr806
