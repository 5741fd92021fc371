#include "backends/linux/chrony_feed.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "backends/linux/chrony_sample.h"
#include "fakes/fakes.h"
#include "posix/unix_address.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr std::int64_t kNs = 1'000'000'000;

// 2026-06-01 (a Monday), in UTC, at the given time of day.
std::int64_t June1(int h, int m, int s, std::int64_t ns = 0) {
  return (1780272000LL + h * 3600 + m * 60 + s) * kNs + ns;
}

class FakeClocks final : public ClockReader {
 public:
  ClockReading Read() const override { return now; }
  ClockReading now{1000s, June1(12, 0, 0)};
};

// What chronyd reads off the wire, by its own offsets (amd64).
struct Received {
  std::int64_t tvSec, tvUsec;
  double offset;
  int pulse, leap, pad, magic;
};
Received Decode(const unsigned char* b, std::size_t size) {
  EXPECT_EQ(size, 40u);
  Received r{};
  std::memcpy(&r.tvSec, b, 8);
  std::memcpy(&r.tvUsec, b + 8, 8);
  std::memcpy(&r.offset, b + 16, 8);
  std::memcpy(&r.pulse, b + 24, 4);
  std::memcpy(&r.leap, b + 28, 4);
  std::memcpy(&r.pad, b + 32, 4);
  std::memcpy(&r.magic, b + 36, 4);
  return r;
}

TEST(ChronySample, TheDatagramChronydReads) {
  const auto bytes = chrony::EncodeSample({June1(12, 0, 0, 123'456'789), -0.25, 0});
  const Received r = Decode(bytes.data(), bytes.size());
  EXPECT_EQ(r.tvSec, June1(12, 0, 0) / kNs);
  EXPECT_EQ(r.tvUsec, 123'456);  // cut, never rounded up into the future
  EXPECT_EQ(r.offset, -0.25);
  EXPECT_EQ(r.pulse, 0);
  EXPECT_EQ(r.leap, 0);
  EXPECT_EQ(r.magic, 0x534f434b);
}

// A feed with a socket of the test's own in place of chronyd's, in UTC.
class ChronyFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    std::string templ = (fs::temp_directory_path() / "zr806-chrony-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    path_ = (dir_ / "chrony.sock").string();
    feed.emplace(path_, clocks, notices);
  }
  void TearDown() override {
    if (rx_ >= 0) close(rx_);
    fs::remove_all(dir_);
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void Listen() {
    rx_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const auto at = UnixAddress(path_);
    ASSERT_TRUE(at) << path_;
    ASSERT_EQ(bind(rx_, reinterpret_cast<const sockaddr*>(&*at), sizeof *at), 0)
        << std::strerror(errno);
  }
  // Closes the listener and leaves its file, as a chronyd that has gone does.
  void GoAway() {
    close(rx_);
    rx_ = -1;
  }
  std::optional<Received> Next() {
    unsigned char b[64];
    const ssize_t n = recv(rx_, b, sizeof b, 0);
    if (n < 0) return std::nullopt;
    return Decode(b, static_cast<std::size_t>(n));
  }
  // One frame through the feed: its second began `lateness` before the firing, when
  // the PC's clock read `pcAtBegin`.
  void Take(TimeOfDay tod, std::int64_t pcAtBegin, MonoTime lateness = 3ms) {
    clocks.now.mono += 1s;
    clocks.now.realtimeNs = pcAtBegin + lateness.count();
    feed->TakeFrame(Frame{tod, {}}, clocks.now.mono - lateness);
  }

  FakeClocks clocks;
  fake::CollectingNotices notices;
  fs::path dir_;
  std::string path_;
  std::optional<ChronyFeed> feed;
  int rx_ = -1;

 private:
  std::optional<std::string> savedTz_;
};

// tv is the PC's time when the board's second began, taken back by the firing's
// lateness; offset is the board less the PC, on the date nearest the PC's.
TEST_F(ChronyFeedTest, OneSamplePerFrameAtTheInstantItsSecondBegan) {
  Listen();

  struct Case {
    TimeOfDay board;
    std::int64_t pc;  // the PC's clock when the board's second began
    MonoTime lateness;
    double offset;
  };
  const Case cases[] = {
      {{12, 0, 1}, June1(12, 0, 0, 750'000'000), 3ms, 0.25},    // the board 250 ms ahead
      {{12, 0, 1}, June1(12, 0, 1, 250'000'000), 40ms, -0.25},  // behind, a late firing
      {{0, 0, 0}, June1(23, 59, 59, 900'000'000), 1ms, 0.1},    // midnight: the next day
      {{23, 59, 59}, June1(0, 0, 0, 100'000'000), 1ms, -1.1},   // ... and the day before
      {{7, 30, 0}, June1(7, 30, 0), 0ms, 0.0},
  };
  for (const auto& c : cases) {
    Take(c.board, c.pc, c.lateness);
    const auto got = Next();
    ASSERT_TRUE(got) << TimeOfDayText(c.board);
    EXPECT_EQ(got->tvSec * kNs + got->tvUsec * 1000, c.pc) << TimeOfDayText(c.board);
    EXPECT_NEAR(got->offset, c.offset, 1e-9) << TimeOfDayText(c.board);
    EXPECT_EQ(got->magic, 0x534f434b);
  }
  EXPECT_TRUE(notices.messages.empty());
  // As the system clock it sets nothing.
  EXPECT_EQ(feed->SetLocalTimeOfDay({1, 2, 3}, 0s).kind, SetResult::Kind::Set);
}

TEST_F(ChronyFeedTest, NoSampleForATimeOutOfRangeOrInASkippedHour) {
  Listen();
  Take({12, 61, 0}, June1(12, 0, 0));
  EXPECT_FALSE(Next());
  Take({12, 0, 1}, June1(12, 0, 1));  // and the next frame goes again
  EXPECT_TRUE(Next());

  setenv("TZ", "Europe/Berlin", 1);  // 2026-03-29 02:00-03:00 does not exist there
  tzset();
  Take({2, 30, 0}, 1774747800LL * kNs);  // 03:30 CEST: 02:30 that day was skipped
  EXPECT_FALSE(Next());
  EXPECT_TRUE(notices.messages.empty());
}

// Missing, then refused (chronyd gone, its file left): told once; the return once.
TEST_F(ChronyFeedTest, AFailingSocketIsToldOnceAndItsReturnOnce) {
  for (int i = 0; i < 3; ++i) Take({12, 0, 1 + i}, June1(12, 0, 1 + i));
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find(path_), std::string::npos) << notices.messages[0];
  EXPECT_NE(notices.messages[0].find("No such file"), std::string::npos) << notices.messages[0];

  Listen();
  Take({12, 0, 5}, June1(12, 0, 5));
  EXPECT_TRUE(Next());
  ASSERT_EQ(notices.messages.size(), 2u);
  EXPECT_NE(notices.messages[1].find("again"), std::string::npos) << notices.messages[1];

  GoAway();
  for (int i = 0; i < 3; ++i) Take({12, 0, 6 + i}, June1(12, 0, 6 + i));
  ASSERT_EQ(notices.messages.size(), 3u);
  EXPECT_NE(notices.messages[2].find("refused"), std::string::npos) << notices.messages[2];
}

// A path too long for an address names no socket at all, never a shorter one.
TEST_F(ChronyFeedTest, APathTooLongForAnAddressIsToldNotCutShort) {
  const std::string longPath = path_ + std::string(kMaxUnixPath, 'x');
  ChronyFeed longFeed(longPath, clocks, notices);
  Listen();  // at the path the long one starts with
  clocks.now.mono += 1s;
  longFeed.TakeFrame(Frame{{12, 0, 1}, {}}, clocks.now.mono);
  EXPECT_FALSE(Next());
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find("File name too long"), std::string::npos)
      << notices.messages[0];
}

}  // namespace
}  // namespace zr806
