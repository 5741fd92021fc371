/*
 * Checks ComputeClockTarget, which takes the current UTC instant in nanoseconds, a local time of
 * day and a lateness, and gives either the instant to set or a reason for setting none. The zone
 * is handed over only through TZ, so each test switches the process's zone before the call. Utc
 * turns the readable instants into numbers, both for the input and for the expected result.
 */
#include "backends/linux/clock_target.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zr806 {
namespace {

constexpr std::int64_t kNs = 1'000'000'000;

// "03-31 01:00:30.25", UTC in 2024, as ns since the epoch.
std::int64_t Utc(const std::string& text) {
  std::tm tm{};
  int fraction = 0;
  // Stays empty when the text has no fraction; at most nine digits and the terminator are written.
  char fractionText[16] = "";
  const int got = std::sscanf(text.c_str(), "%d-%d %d:%d:%d.%9[0-9]", &tm.tm_mon, &tm.tm_mday,
                              &tm.tm_hour, &tm.tm_min, &tm.tm_sec, fractionText);
  EXPECT_GE(got, 5) << text;
  tm.tm_year = 2024 - 1900;
  tm.tm_mon -= 1;
  std::string digits = fractionText;
  // Padding on the right makes the digits nanoseconds: "25" becomes 250000000, and no digits
  // become zero.
  digits.resize(9, '0');
  fraction = std::atoi(digits.c_str());
  // timegm reads the fields as UTC whatever TZ says; mktime would shift them by the zone under
  // test.
  return static_cast<std::int64_t>(timegm(&tm)) * kNs + fraction;
}

// Runs each case in its zone, and puts the process's zone back afterwards.
class ClockTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied, since a later setenv may invalidate what getenv returned. An empty saved_ means that
    // TZ was not set, which TearDown restores by unsetting it.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ; not every local time function rereads it by itself.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct Case {
  const char* what;
  const char* tz;
  const char* now;  // UTC
  TimeOfDay tod;
  // Moves the expected instant forward when positive; a negative one counts as zero.
  std::int64_t latenessNs;
  const char* expect;  // UTC instant set, or nullptr for NotSet
};

// The nearest occurrence wins: from 11:59:59, midnight is 11:59:59 back but 12:00:01 ahead, so
// today's is taken, and two seconds later tomorrow's. In Berlin's repeated hour 02:30 comes at
// 00:30Z and 01:30Z; from 00:29Z the first is one minute off, the second 61. A time inside the
// skipped hour has no instant at all.
TEST_F(ClockTargetTest, PlacesTheTimeOfDayNearestToNow) {
  // clang-format off
  const Case cases[] = {
      {"fraction dropped", "UTC0", "06-01 12:00:00.4", {12, 0, 1}, 0, "06-01 12:00:01"},
      {"lateness added", "UTC0", "06-01 12:00:01.25", {12, 0, 1}, 250'000'000, "06-01 12:00:01.25"},
      {"late, midnight", "UTC0", "06-02 00:00:00.3", {23, 59, 59}, 1300000000, "06-02 00:00:00.3"},
      {"early is not late", "UTC0", "06-01 12:00:00.4", {12, 0, 1}, -500'000'000, "06-01 12:00:01"},
      {"PC past midnight", "UTC0", "06-02 00:00:01", {23, 59, 59}, 0, "06-01 23:59:59"},
      {"board past midnight", "UTC0", "06-01 23:59:59", {0, 0, 1}, 0, "06-02 00:00:01"},
      {"under half a day back", "UTC0", "06-01 11:59:59", {0, 0, 0}, 0, "06-01 00:00:00"},
      {"over half a day back", "UTC0", "06-01 12:00:01", {0, 0, 0}, 0, "06-02 00:00:00"},
      {"summer time offset", "Europe/Berlin", "07-01 10:00:00", {12, 0, 2}, 0, "07-01 10:00:02"},
      {"local midnight back", "Europe/Berlin", "07-01 22:00:01", {23, 59, 59}, 0, "07-01 21:59:59"},
      {"midnight forward", "America/New_York", "01-16 04:59:59", {0, 0, 1}, 0, "01-16 05:00:01"},
      // Berlin 2024-03-31: 02:00 CET jumps to 03:00 CEST (01:00Z).
      {"before the gap", "Europe/Berlin", "03-31 00:59:58", {1, 59, 59}, 0, "03-31 00:59:59"},
      {"across the gap", "Europe/Berlin", "03-31 00:59:59", {3, 0, 0}, 0, "03-31 01:00:00"},
      {"in the gap", "Europe/Berlin", "03-31 01:00:30", {2, 30, 0}, 0, nullptr},
      {"gap's last second", "Europe/Berlin", "03-31 01:00:00", {2, 59, 59}, 0, nullptr},
      {"gap, New York", "America/New_York", "03-10 07:10:00", {2, 15, 0}, 0, nullptr},
      // Berlin 2024-10-27: 03:00 CEST goes back to 02:00 CET (01:00Z).
      {"repeat, first pass", "Europe/Berlin", "10-27 00:29:00", {2, 30, 0}, 0, "10-27 00:30:00"},
      {"repeat, second pass", "Europe/Berlin", "10-27 01:29:00", {2, 30, 0}, 0, "10-27 01:30:00"},
      {"into the repeat", "Europe/Berlin", "10-27 00:59:59", {2, 0, 0}, 0, "10-27 01:00:00"},
      {"repeat, New York", "America/New_York", "11-03 05:59:30", {1, 59, 59}, 0, "11-03 05:59:59"},
      {"hour 24", "UTC0", "06-01 12:00:00", {24, 0, 0}, 0, nullptr},
      {"minute 60", "UTC0", "06-01 12:00:00", {12, 60, 0}, 0, nullptr},
      {"second 60", "UTC0", "06-01 12:00:00", {12, 0, 60}, 0, nullptr},
      {"negative field", "UTC0", "06-01 12:00:00", {-1, 0, 0}, 0, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (" + c.tz + ")");
    Zone(c.tz);
    const ClockTarget target = ComputeClockTarget(Utc(c.now), c.tod, c.latenessNs);
    if (c.expect) {
      EXPECT_EQ(target.kind, ClockTarget::Kind::Set) << target.reason;
      EXPECT_EQ(target.realtimeNs, Utc(c.expect));
    } else {
      EXPECT_EQ(target.kind, ClockTarget::Kind::NotSet);
      EXPECT_FALSE(target.reason.empty());
    }
  }
}

TEST_F(ClockTargetTest, ReasonsNameTheTimeAndTheDate) {
  Zone("Europe/Berlin");
  // 01:00:30Z is 03:00:30 in Berlin, just past the jump, so 02:30:00 did not exist on that local
  // date.
  const ClockTarget gap = ComputeClockTarget(Utc("03-31 01:00:30"), {2, 30, 0}, 0);
  EXPECT_NE(gap.reason.find("02:30:00"), std::string::npos) << gap.reason;
  EXPECT_NE(gap.reason.find("2024-03-31"), std::string::npos) << gap.reason;
  // The bad minute must appear as it was given, not carried over into 13:15:00.
  const ClockTarget range = ComputeClockTarget(Utc("03-31 01:00:30"), {12, 75, 0}, 0);
  EXPECT_NE(range.reason.find("12:75:00"), std::string::npos) << range.reason;
}

}  // namespace
}  // namespace zr806
