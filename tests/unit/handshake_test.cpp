/*
 * Drives the board handshake one poll at a time on a scripted board and a manual clock. A test
 * sets the registers, polls, then compares the logged register calls, the panel state and the lag
 * timer. Status bit 7 carries the edges and the low two bits the field index: a rising edge takes
 * the data register and is acknowledged with 128, a falling edge with 0. The falling edge after
 * field 0, the seconds, ends the frame, which sets the text one second ahead and enables the
 * timer. State lasts from poll to poll, so the table tests reset it for each case.
 */
#include "board/handshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using fake::Bcd;
using fake::BoardCall;

// The entry the board should log for a read. A failed read is matched with result 0 whatever the
// register holds, as in Read(0, 0, true) where the status is 0x80.
BoardCall Read(std::int32_t r, std::int32_t result, bool failed = false) {
  return {fake::DispatchId::ReadRegister, r, result, failed};
}
BoardCall Write(std::int32_t r, std::int32_t v) {
  return {fake::DispatchId::WriteRegister, r, v, false};
}

// The handshake alone: panel state, a scripted board and the lag timer on a manual clock.
struct Handshake : ::testing::Test {
  // Members are built in the order declared, so the clock must come before the scheduler and the
  // scheduler before the timer.
  fake::ManualClock clock;
  TimerScheduler scheduler{clock};
  ScheduledTimer timeLag{scheduler, 650, /*enabled=*/false};
  PanelState s;
  fake::ScriptedBoard board;

  std::optional<zr806::Frame> yielded;  // the last frame a poll yielded

  void Poll() {
    // The window ends at the current clock time, and polling does not move the manual clock, so a
    // test can still compare window.by with clock.Now() afterwards.
    const PollWindow window{clock.Now() - std::chrono::milliseconds(1), clock.Now()};
    // A poll without a frame leaves the last one in place, so a test that expects a new frame must
    // reset it first.
    if (auto frame = PollHandshake(s, board, timeLag, window)) yielded = frame;
  }
  // One field, both edges, as the board sends it.
  void Field(int index, int bcd) {
    // One poll sees one level, so each edge needs its own poll. Dropping before the first poll
    // would lose the field unseen.
    board.Present(index, bcd);
    Poll();
    board.Drop();
    Poll();
  }
  void Frame(int h, int m, int sec) {
    // Seconds go last because their falling edge ends the frame; sent earlier, the text would be
    // built from hours and minutes held from before.
    Field(2, Bcd(h));
    Field(1, Bcd(m));
    Field(0, Bcd(sec));
  }
};

TEST_F(Handshake, TransitionTable) {
  struct Case {
    const char* what;
    std::int16_t drFlag = 0, a = 0;
    std::int32_t status = 0, data = 0;
    std::vector<BoardCall> calls;
    std::int16_t drFlagAfter = 0, aAfter = 0;
    bool frameEnd = false;
  };
  // In the 0x1F0 row bit 7 is set and the low two bits are 0, so index 0 replaces the 3 held
  // before. On a falling edge the index held since the rising edge counts, not the status: the
  // last row reads 0x01 yet still ends the frame.
  const std::vector<Case> cases = {
      {.what = "low stays low", .calls = {Read(0, 0x00)}},
      {.what = "low, index bits alone",
       .a = 1,
       .status = 0x03,
       .calls = {Read(0, 0x03)},
       .aAfter = 1},
      {.what = "high stays high",
       .drFlag = 128,
       .a = 2,
       .status = 0x82,
       .data = 0x45,
       .calls = {Read(0, 0x82)},
       .drFlagAfter = 128,
       .aAfter = 2},
      {.what = "rising edge, minutes",
       .status = 0x81,
       .data = 0x45,
       .calls = {Read(0, 0x81), Read(1, 0x45), Write(0, 128)},
       .drFlagAfter = 128,
       .aAfter = 1},
      {.what = "rising edge, other status bits ignored",
       .a = 3,
       .status = 0x1F0,
       .data = 0x12,
       .calls = {Read(0, 0x1F0), Read(1, 0x12), Write(0, 128)},
       .drFlagAfter = 128},
      {.what = "falling edge after minutes",
       .drFlag = 128,
       .a = 1,
       .calls = {Read(0, 0x00), Write(0, 0)},
       .aAfter = 1},
      {.what = "falling edge after hours",
       .drFlag = 128,
       .a = 2,
       .status = 0x02,
       .calls = {Read(0, 0x02), Write(0, 0)},
       .aAfter = 2},
      {.what = "falling edge after the fourth field",
       .drFlag = 128,
       .a = 3,
       .status = 0x03,
       .calls = {Read(0, 0x03), Write(0, 0)},
       .aAfter = 3},
      {.what = "falling edge after seconds ends the frame",
       .drFlag = 128,
       .calls = {Read(0, 0x00), Write(0, 0)},
       .frameEnd = true},
      {.what = "index bits on the falling edge do not matter",
       .drFlag = 128,
       .status = 0x01,
       .calls = {Read(0, 0x01), Write(0, 0)},
       .frameEnd = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s = PanelState{};
    s.DrFlag = c.drFlag;
    s.A = c.a;
    timeLag.SetEnabled(false);
    board.reg[0] = c.status;
    board.reg[1] = c.data;
    board.ClearCalls();
    Poll();
    EXPECT_EQ(board.calls, c.calls);
    EXPECT_EQ(s.DrFlag, c.drFlagAfter);
    EXPECT_EQ(s.A, c.aAfter);
    EXPECT_EQ(timeLag.Enabled(), c.frameEnd);
    // The time fields are zero after the reset, so the added second gives 00:00:01; without a
    // frame end the text must stay empty.
    EXPECT_EQ(s.TimeString, c.frameEnd ? "00:00:01" : "");
  }
}

TEST_F(Handshake, RisingEdgeStoresTheFieldAsDecimal) {
  struct Case {
    int index, data;
    std::int16_t stored;
  };
  const std::vector<Case> cases = {
      {0, 0x00, 0},  {0, 0x07, 7},  {0, 0x59, 59}, {1, 0x45, 45},
      {2, 0x23, 23}, {3, 0x42, 42}, {1, 0xC5, 45},  // bit 7 of the data is ignored
      {2, 0x79, 79},                                // out of range, taken as it is
  };
  for (const auto& c : cases) {
    // The board is never dropped between cases, so this reset matters: with DrFlag still 128 the
    // next status would be no edge, and the data would not be read.
    s = PanelState{};
    board.Present(c.index, c.data);
    Poll();
    EXPECT_EQ(s.TimeFields[c.index], c.stored) << c.index << " " << c.data;
    EXPECT_EQ(s.A, c.index);
  }
}

TEST_F(Handshake, UnreadableFieldKeepsTheOldValueAndIsStillAcknowledged) {
  struct Case {
    const char* what;
    std::int32_t data;
    bool readFails;
  };
  const std::vector<Case> cases = {
      {"units digit A", 0x4A, false},
      {"units digit F", 0x7F, false},
      {"read fails", 0x12, true},
      {"value beyond 16 bits", 40000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s = PanelState{};
    // 33 matches none of the data below, so an overwrite would show. 40000 is 0x9C40, whose low
    // seven bits are 0x40: cut down instead of refused, it would be stored as 40.
    s.TimeFields[1] = 33;
    board.failRead1 = c.readFails;
    board.Present(1, c.data);
    board.ClearCalls();
    Poll();
    EXPECT_EQ(s.TimeFields[1], 33);
    EXPECT_EQ(s.A, 1);
    EXPECT_EQ(s.DrFlag, 128);
    ASSERT_EQ(board.calls.size(), 3u);
    EXPECT_EQ(board.calls.back(), Write(0, 128));
  }
  board.failRead1 = false;
}

TEST_F(Handshake, FrameEndAddsOneSecondCarryingOnlyOnEquality) {
  struct Case {
    int h, m, sec;
    std::string text;
  };
  // A carry needs a count of exactly 60, or 24 for hours, after the increment. 12:59:59 carries
  // twice and gives 13:00:00; 12:60:59 carries into minutes that become 61, which is not 60, so
  // they stay; 23:59:60 goes to 61 and carries nothing.
  const std::vector<Case> cases = {
      {12, 34, 56, "12:34:57"}, {12, 34, 59, "12:35:00"}, {12, 59, 59, "13:00:00"},
      {9, 5, 0, "09:05:01"},    {23, 59, 59, "00:00:00"}, {0, 0, 0, "00:00:01"},
      {12, 60, 10, "12:60:11"},  // minutes taken as 60: no carry without a seconds carry
      {12, 60, 59, "12:61:00"},  // ... and they grow past 60 without wrapping
      {12, 75, 59, "12:76:00"}, {24, 30, 10, "24:30:11"},  // nor do hours taken as 24
      {24, 59, 59, "25:00:00"}, {23, 59, 60, "23:59:61"}, {23, 59, 79, "23:59:80"},
  };
  for (const auto& c : cases) {
    s = PanelState{};
    yielded.reset();
    timeLag.SetEnabled(false);
    Frame(c.h, c.m, c.sec);
    EXPECT_EQ(s.TimeString, c.text) << c.h << ":" << c.m << ":" << c.sec;
    EXPECT_TRUE(timeLag.Enabled());
    // The frame gives what the text shows, and the window of the poll that ended it.
    ASSERT_TRUE(yielded.has_value());
    EXPECT_EQ(TimeOfDayText(yielded->time), c.text);
    EXPECT_EQ(yielded->window.by, clock.Now());
  }
}

TEST_F(Handshake, FieldsMayComeInAnyOrderAndOnlySecondsEndAFrame) {
  Field(1, Bcd(30));
  Field(3, Bcd(42));
  Field(2, Bcd(8));
  EXPECT_FALSE(timeLag.Enabled());
  EXPECT_EQ(s.TimeString, "");
  EXPECT_EQ(s.TimeFields[3], 42);

  Field(0, Bcd(15));
  EXPECT_EQ(s.TimeString, "08:30:16");
  EXPECT_TRUE(timeLag.Enabled());

  // Minutes and hours stay as last taken; the next frame may bring seconds alone.
  timeLag.SetEnabled(false);
  Field(0, Bcd(16));
  EXPECT_EQ(s.TimeString, "08:30:17");
  EXPECT_TRUE(timeLag.Enabled());
}

TEST_F(Handshake, FourthFieldIsStoredAndItsFallingEdgeOnlyReleases) {
  Frame(10, 20, 30);
  const std::string before = s.TimeString;
  timeLag.SetEnabled(false);
  board.Present(3, 0x42);
  Poll();
  EXPECT_EQ(s.TimeFields[3], 42);
  board.Drop();
  board.ClearCalls();
  Poll();
  // Drop leaves the index bits standing, hence status 0x03. The index held is 3 and not 0, so this
  // release ends no frame.
  EXPECT_EQ(board.calls, (std::vector<BoardCall>{Read(0, 0x03), Write(0, 0)}));
  EXPECT_EQ(s.TimeString, before);
  EXPECT_FALSE(timeLag.Enabled());
}

TEST_F(Handshake, FirstFallingEdgeBeforeAnyFieldEndsAFrameOfZeros) {
  // With no field taken yet the held index is still its initial 0, the same as for seconds, so the
  // release ends a frame.
  s.DrFlag = 128;  // primed while the board was presenting
  board.reg[0] = 0;
  Poll();
  EXPECT_EQ(s.TimeString, "00:00:01");
  EXPECT_TRUE(timeLag.Enabled());
}

TEST_F(Handshake, StatusThatCannotBeReadCountsAsZero) {
  struct Case {
    const char* what;
    bool readFails = false;
    std::int32_t status = 0;  // what the board holds
    std::int16_t drFlag = 0, a = 0;
    std::vector<BoardCall> calls;
    bool frameEnd = false;
  };
  // Both large values, 0x10080 and 0x8080, have bit 7 set. Cut to 16 bits, the first would look
  // like a rising edge; counted as 0 it is low, and the second, met with DrFlag at 128, is a
  // falling edge.
  const std::vector<Case> cases = {
      {.what = "read fails while low",
       .readFails = true,
       .status = 0x80,
       .calls = {Read(0, 0, true)}},
      {.what = "read fails mid-frame after seconds",
       .readFails = true,
       .status = 0x80,
       .drFlag = 128,
       .calls = {Read(0, 0, true), Write(0, 0)},
       .frameEnd = true},
      {.what = "read fails mid-frame after minutes",
       .readFails = true,
       .status = 0x81,
       .drFlag = 128,
       .a = 1,
       .calls = {Read(0, 0, true), Write(0, 0)}},
      {.what = "value beyond 16 bits while low", .status = 0x10080, .calls = {Read(0, 0x10080)}},
      {.what = "value beyond 16 bits mid-frame",
       .status = 32768 + 128,
       .drFlag = 128,
       .calls = {Read(0, 32768 + 128), Write(0, 0)},
       .frameEnd = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s = PanelState{};
    // The order is seconds, minutes, hours, so a frame end turns 23:59:58 into 23:59:59.
    s.TimeFields = {58, 59, 23, 0};
    s.DrFlag = c.drFlag;
    s.A = c.a;
    timeLag.SetEnabled(false);
    board.failRead0 = c.readFails;
    board.reg[0] = c.status;
    board.ClearCalls();
    Poll();
    EXPECT_EQ(board.calls, c.calls);
    EXPECT_EQ(s.DrFlag, 0);
    EXPECT_EQ(timeLag.Enabled(), c.frameEnd);
    EXPECT_EQ(s.TimeString, c.frameEnd ? "23:59:59" : "");
  }
  board.failRead0 = false;
}

TEST_F(Handshake, FailedWritesAreSkippedAndTheHandshakeGoesOn) {
  board.failWrite = true;
  Frame(7, 8, 9);
  EXPECT_EQ(s.TimeString, "07:08:10");
  EXPECT_TRUE(timeLag.Enabled());
  for (const auto& call : board.calls)
    if (call.op == fake::DispatchId::WriteRegister) {
      EXPECT_TRUE(call.failed);
    }
}

TEST_F(Handshake, NoFiringMakesMoreThanTwoReadsAndOneWrite) {
  std::size_t from = 0;
  // Counts just the calls logged since the last check, then moves the mark. The rising edge sets
  // the limits: status and data reads plus one write.
  auto check = [&] {
    int reads = 0, writes = 0;
    for (std::size_t i = from; i < board.calls.size(); ++i)
      (board.calls[i].op == fake::DispatchId::ReadRegister ? reads : writes)++;
    EXPECT_LE(reads, 2);
    EXPECT_LE(writes, 1);
    from = board.calls.size();
  };
  for (int sec = 0; sec < 60; ++sec) {
    for (const auto& [index, value] : {std::pair{2, 23}, {1, 59}, {3, 1}, {0, sec}}) {
      board.Present(index, Bcd(value));
      Poll();
      check();
      Poll();
      check();
      board.Drop();
      Poll();
      check();
    }
  }
}

TEST_F(Handshake, FrameWhileTheLagRunsDoesNotRestartIt) {
  Frame(1, 2, 3);
  ASSERT_TRUE(timeLag.Enabled());
  // The deadline belongs to the first frame. When the second one ends 300 ms later, 350 ms must
  // remain; a restart would push the deadline back.
  const MonoTime due = timeLag.Due();
  EXPECT_EQ(due, clock.Now() + 650ms);

  clock.Advance(300ms);
  Frame(1, 2, 4);
  EXPECT_EQ(s.TimeString, "01:02:05");
  EXPECT_TRUE(timeLag.Enabled());
  EXPECT_EQ(timeLag.Due(), due);
}

TEST(BcdValueTest, HexDigitsReadAsDecimal) {
  EXPECT_EQ(BcdValue(0x45), 45);
  EXPECT_EQ(BcdValue(0x07), 7);
  EXPECT_EQ(BcdValue(0x00), 0);
  EXPECT_EQ(BcdValue(0x79), 79);
  // 0x0A and 0x7F have a units digit above 9 and 0xA0 a tens digit. They must throw instead of
  // giving a number, such as 10 for 0x0A.
  EXPECT_THROW(BcdValue(0x0A), Failure);
  EXPECT_THROW(BcdValue(0x7F), Failure);
  EXPECT_THROW(BcdValue(0xA0), Failure);
}

}  // namespace
}  // namespace zr806
