#include "backends/sim/sim_board.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/handshake.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds At(int h, int m, int s) {
  return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

std::string Text(nanoseconds t) {
  const long long ofDay =
      (std::chrono::floor<std::chrono::seconds>(t).count() % 86400 + 86400) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", ofDay / 3600, ofDay / 60 % 60,
                ofDay % 60);
  return text;
}

// The simulated board on a hand-set board time, polled by the real handshake. Every
// register access is logged as "<ms after second> R0=82" and the like.
class SimRig : public HardwareAccess {
 public:
  explicit SimRig(nanoseconds second) : second_(second) {}

  nanoseconds now{};
  SimBoard board{[this] { return now; }};
  PanelState state;
  std::vector<std::string> log;
  bool logging = false;
  int frameEnds = 0;

  // One polling step at board time t; true when it ended a frame.
  bool PollAt(nanoseconds t) {
    now = t;
    PollHandshake(state, *this, timeLag_);
    if (!timeLag_.Enabled()) return false;
    timeLag_.SetEnabled(false);
    ++frameEnds;
    return true;
  }
  // Polls once a millisecond over [from, to) after `second`.
  void PollEveryMs(nanoseconds second, std::chrono::milliseconds from,
                   std::chrono::milliseconds to) {
    for (auto t = from; t < to; t += 1ms) PollAt(second + t);
  }
  // Start-up's priming, as a program started at board time t does it.
  void PrimeAt(nanoseconds t) {
    now = t;
    state.DrFlag = static_cast<std::int16_t>(board.ReadRegister(0) & 128);
    board.WriteRegister(0, 0);
  }

  void BoardOpen() override { board.BoardOpen(); }
  void BoardClose() override { board.BoardClose(); }
  std::int32_t ReadRegister(std::int32_t r) override {
    const std::int32_t v = board.ReadRegister(r);
    Log('R', r, v);
    return v;
  }
  void WriteRegister(std::int32_t r, std::int16_t v) override {
    board.WriteRegister(r, v);
    Log('W', r, v);
  }

 private:
  void Log(char op, std::int32_t r, std::int32_t v) {
    if (!logging) return;
    char entry[40];
    std::snprintf(entry, sizeof entry, "%lld %c%d=%02x",
                  static_cast<long long>((now - second_) / 1ms), op, r, v);
    log.push_back(entry);
  }

  nanoseconds second_;
  fake::ManualClock mono_;
  TimerScheduler scheduler_{mono_};
  ScheduledTimer timeLag_{scheduler_, 650, false};
};

TEST(SimBoard, OneFrameRegisterByRegister) {
  const nanoseconds s = At(12, 34, 56);
  SimRig rig(s);
  rig.logging = true;
  for (const auto ms : {199ms, 200ms, 201ms, 202ms, 203ms, 204ms, 205ms, 349ms, 350ms, 351ms})
    rig.PollAt(s + ms);

  const std::vector<std::string> expected = {
      "199 R0=00",                            // idle before the frame
      "200 R0=82", "200 R1=12", "200 W0=80",  // hours up, taken
      "201 R0=02", "201 W0=00",               // dropped at once, released
      "202 R0=81", "202 R1=34", "202 W0=80",  // minutes
      "203 R0=01", "203 W0=00",               //
      "204 R0=80", "204 R1=56", "204 W0=80",  // seconds, taken
      "205 R0=80", "349 R0=80",               // held up to the frame's end
      "350 R0=00", "350 W0=00",               // frame end
      "351 R0=00",
  };
  EXPECT_EQ(rig.log, expected);
  EXPECT_EQ(rig.frameEnds, 1);
  EXPECT_EQ(rig.state.TimeString, "12:34:57");
  EXPECT_EQ(rig.board.LastFrameEnd(), SimBoard::FrameEnd(s));
  EXPECT_EQ(SimBoard::FrameEnd(s), s + 350ms);
}

TEST(SimBoard, SecondsDropAtTheFrameEndOrAtALateAcknowledge) {
  const nanoseconds s = At(8, 0, 0);
  SimRig rig(s);
  auto& board = rig.board;
  const auto takeHoursAndMinutes = [&](nanoseconds second) {
    rig.now = second + 200ms;
    for (int field = 0; field < 2; ++field) {
      board.WriteRegister(0, 128);
      board.WriteRegister(0, 0);
    }
    ASSERT_EQ(board.ReadRegister(0), 0x80);
  };

  // Taken early: still up 1 ns before S + 350 ms, down on it.
  takeHoursAndMinutes(s);
  rig.now = s + 201ms;
  board.WriteRegister(0, 128);
  rig.now = s + 350ms - 1ns;
  EXPECT_EQ(board.ReadRegister(0), 0x80);
  EXPECT_FALSE(board.LastFrameEnd());
  rig.now = s + 350ms;
  EXPECT_EQ(board.ReadRegister(0), 0x00);
  EXPECT_EQ(board.LastFrameEnd(), s + 350ms);
  board.WriteRegister(0, 0);

  // Taken late: down as soon as taken.
  takeHoursAndMinutes(s + 1s);
  rig.now = s + 1s + 500ms;
  EXPECT_EQ(board.ReadRegister(0), 0x80);
  board.WriteRegister(0, 128);
  EXPECT_EQ(board.ReadRegister(0), 0x00);
  EXPECT_EQ(board.LastFrameEnd(), s + 1s + 500ms);
}

TEST(SimBoard, WritesOutOfTurnAreIgnored) {
  const nanoseconds s = At(1, 2, 3);
  SimRig rig(s);
  auto& board = rig.board;
  rig.now = s + 100ms;
  board.WriteRegister(0, 128);  // nothing presented yet
  rig.now = s + 200ms;
  board.WriteRegister(0, 0);  // a release before the acknowledge
  board.WriteRegister(0, 0x55);
  board.WriteRegister(1, 128);
  EXPECT_EQ(board.ReadRegister(0), 0x82);
  board.WriteRegister(0, 128 | 0x100);  // the port sees only the low byte
  board.WriteRegister(0, 128);          // a second acknowledge
  EXPECT_EQ(board.ReadRegister(0), 0x02);
  board.WriteRegister(0, 0);
  EXPECT_EQ(board.ReadRegister(0), 0x81);
  EXPECT_EQ(board.ReadRegister(1), 0x02);

  for (const std::int32_t r : {-1, 2, 3}) {
    EXPECT_THROW(board.ReadRegister(r), Failure) << r;
    EXPECT_THROW(board.WriteRegister(r, 0), Failure) << r;
  }
  EXPECT_NO_THROW(board.BoardOpen());
  EXPECT_NO_THROW(board.BoardClose());
}

TEST(SimBoard, FieldsInBcd) {
  struct Case {
    nanoseconds second;
    std::vector<std::string> data;
    const char* timeString;
  };
  const Case cases[] = {
      {At(23, 59, 59), {"R1=23", "R1=59", "R1=59"}, "00:00:00"},
      {At(0, 0, 0), {"R1=00", "R1=00", "R1=00"}, "00:00:01"},
      {At(9, 5, 7), {"R1=09", "R1=05", "R1=07"}, "09:05:08"},
      {At(19, 59, 59), {"R1=19", "R1=59", "R1=59"}, "20:00:00"},
      {At(72, 10, 20), {"R1=00", "R1=10", "R1=20"}, "00:10:21"},  // the time of day counts
      {-1s, {"R1=23", "R1=59", "R1=59"}, "00:00:00"},             // before the origin
  };
  for (const auto& c : cases) {
    SimRig rig(c.second);
    rig.logging = true;
    rig.PollEveryMs(c.second, 190ms, 360ms);
    std::vector<std::string> data;
    for (const auto& entry : rig.log)
      if (entry.find("R1=") != std::string::npos) data.push_back(entry.substr(entry.find(' ') + 1));
    EXPECT_EQ(data, c.data) << Text(c.second);
    EXPECT_EQ(rig.state.TimeString, c.timeString) << Text(c.second);
    EXPECT_EQ(rig.frameEnds, 1) << Text(c.second);
  }
}

TEST(SimBoard, UnfinishedFrameIsAbandonedForTheNext) {
  const nanoseconds s = At(10, 0, 0);

  {  // Nobody takes the field: data ready stays up a whole second, then falls for
     // the restart gap before the next frame raises its hours.
    SimRig rig(s);
    rig.now = s + 200ms;
    EXPECT_EQ(rig.board.ReadRegister(0), 0x82);
    rig.now = s + 1s + 199ms;
    EXPECT_EQ(rig.board.ReadRegister(0), 0x82);
    rig.now = s + 1s + 200ms;
    EXPECT_EQ(rig.board.ReadRegister(0), 0x00);
    rig.now = s + 1s + 200ms + SimBoard::kRestartGap - 1ns;
    EXPECT_EQ(rig.board.ReadRegister(0), 0x00);
    rig.now = s + 1s + 200ms + SimBoard::kRestartGap;
    EXPECT_EQ(rig.board.ReadRegister(0), 0x82);
  }
  {  // A program started while data ready was up primes on the high level and
     // waits for it to fall; the gap lets it in.
    SimRig rig(s);
    rig.now = s + 200ms;
    ASSERT_EQ(rig.board.ReadRegister(0), 0x82);
    rig.PrimeAt(s + 1s + 100ms);
    ASSERT_EQ(rig.state.DrFlag, 128);
    rig.PollEveryMs(s + 1s, 100ms, 360ms);
    EXPECT_EQ(rig.frameEnds, 2);  // the fall of the abandoned field, then a whole frame
    EXPECT_EQ(rig.state.TimeString, "10:00:02");
    EXPECT_EQ(rig.board.LastFrameEnd(), SimBoard::FrameEnd(s + 1s));
  }
  {  // A field taken but never released: the next frame rises at once.
    SimRig rig(s + 1s);
    rig.now = s + 200ms;
    rig.board.WriteRegister(0, 128);
    ASSERT_EQ(rig.board.ReadRegister(0), 0x02);
    rig.now = s + 1s + 200ms;
    EXPECT_EQ(rig.board.ReadRegister(0), 0x82);
    rig.PollEveryMs(s + 1s, 200ms, 360ms);
    EXPECT_EQ(rig.frameEnds, 1);
    EXPECT_EQ(rig.state.TimeString, "10:00:02");
  }
}

TEST(SimBoard, ABoardThatWaitsKeepsItsFrameAsLongAsItTakes) {
  const nanoseconds s = At(10, 0, 0);
  const nanoseconds start = SimBoard::kWaitingFrameStart;
  nanoseconds now = s;
  SimBoard board([&] { return now; }, {true, std::nullopt});
  now = s + start - 1ns;
  EXPECT_EQ(board.ReadRegister(0), 0x00);
  now = s + start;
  EXPECT_EQ(board.ReadRegister(0), 0x82);
  now = s + 5s + start;  // five frames late, and still the first one's hours
  EXPECT_EQ(board.ReadRegister(0), 0x82);
  EXPECT_EQ(board.ReadRegister(1), 0x10);
  board.WriteRegister(0, 128);
  EXPECT_EQ(board.ReadRegister(0), 0x02);
  now = s + 9s;  // the release too is waited for
  EXPECT_EQ(board.ReadRegister(0), 0x02);
  board.WriteRegister(0, 0);
  EXPECT_EQ(board.ReadRegister(0), 0x81);
  board.WriteRegister(0, 128);
  board.WriteRegister(0, 0);
  EXPECT_EQ(board.ReadRegister(0), 0x80);
  EXPECT_EQ(board.ReadRegister(1), 0x00);
  board.WriteRegister(0, 128);  // the seconds field too drops when taken
  EXPECT_EQ(board.ReadRegister(0), 0x00);
  board.WriteRegister(0, 0);
  EXPECT_EQ(board.LastFrameEnd(), s + 9s);

  // Free again: the frame of the second it is in, from its usual start, every
  // edge answered at once: taken on time, it ends at the simulated board's end.
  EXPECT_EQ(board.ReadRegister(0), 0x00);
  now = s + 9s + start;
  EXPECT_EQ(board.ReadRegister(0), 0x82);
  for (int field = 0; field < 2; ++field) {
    now += 1ms;
    board.WriteRegister(0, 128);
    now += 1ms;
    board.WriteRegister(0, 0);
  }
  EXPECT_EQ(board.ReadRegister(0), 0x80);
  EXPECT_EQ(board.ReadRegister(1), 0x09);
  now += 500us;  // taken at S + 350 ms, as a poller on time takes it on average
  board.WriteRegister(0, 128);
  EXPECT_EQ(board.ReadRegister(0), 0x00);
  EXPECT_EQ(board.LastFrameEnd(), SimBoard::FrameEnd(s + 9s));
}

TEST(SimBoard, TheFirstFieldCanBePlacedInTime) {
  const nanoseconds made = At(10, 0, 0) + 300ms;
  struct Case {
    std::optional<nanoseconds> firstField;
    nanoseconds up;  // when data ready first rises
  };
  const Case cases[] = {
      {std::nullopt, made + 900ms},  // the next second's frame
      {0ms, made},                   // already presented
      {50ms, made + 50ms},
      {2500ms, made + 2500ms},
  };
  for (const bool waits : {false, true}) {
    for (Case c : cases) {
      // A board that waits raises its frames later in the second: this one's.
      if (waits && !c.firstField) c.up = made - 300ms + SimBoard::kWaitingFrameStart;
      SCOPED_TRACE(std::to_string(waits) + " " + std::to_string((c.up - made) / 1ms));
      nanoseconds now = made;
      SimBoard board([&] { return now; }, {waits, c.firstField});
      now = c.up - 1ns;
      EXPECT_EQ(board.ReadRegister(0), 0x00);
      now = c.up;
      EXPECT_EQ(board.ReadRegister(0), 0x82);
      EXPECT_EQ(board.ReadRegister(1), 0x10);
    }
  }
}

// A day and a minute across midnight. Each second is polled only where the board
// changes (one poll per handshake phase): the board catches up lazily, so the idle
// stretches need no polls, and the day passes in well under a second.
TEST(SimBoard, ADayOfFramesEachGivingTheNextSecond) {
  const nanoseconds first = At(23, 59, 30);
  SimRig rig(first);
  int seconds = 0;
  std::string firstFault;
  for (nanoseconds s = first; s < first + 24h + 1min && firstFault.empty(); s += 1s, ++seconds) {
    const int before = rig.frameEnds;
    rig.PollEveryMs(s, 200ms, 205ms);
    rig.PollAt(s + 350ms - 1ns);
    if (rig.frameEnds != before) firstFault = Text(s) + ": frame ended early";
    rig.PollAt(s + 350ms);
    if (rig.frameEnds != before + 1 || rig.state.TimeString != Text(s + 1s) ||
        rig.board.LastFrameEnd() != SimBoard::FrameEnd(s))
      firstFault = Text(s) + ": frame end gave " + rig.state.TimeString;
  }
  EXPECT_EQ(firstFault, "");
  EXPECT_EQ(rig.frameEnds, seconds);
  EXPECT_EQ(seconds, 86460);
}

// The board on its own source and the 1 ms polling timer in simulated time: the lag
// started at each frame's end runs out as the board's next second begins.
TEST(SimBoard, PolledByTheTimerOnItsOwnSource) {
  fake::SimulatedLoop loop;
  SimBoard board(SimBoard::Source(TimeOfDay{23, 58, 59}, loop.clock));
  const MonoTime origin = loop.clock.Now();
  const auto boardNow = [&] { return At(23, 58, 59) + (loop.clock.Now() - origin); };
  PanelState state;
  std::vector<std::string> shown;
  loop.form.pollingTimer.OnTimer([&] { PollHandshake(state, board, loop.form.timeLag); });
  loop.form.timeLag.OnTimer([&] {
    loop.form.timeLag.SetEnabled(false);
    EXPECT_EQ(boardNow() % 1s, 0ns);
    EXPECT_EQ(state.TimeString, Text(boardNow()));
    shown.push_back(state.TimeString);
  });

  loop.RunFor(120s + 1ms);
  ASSERT_EQ(shown.size(), 120u);
  EXPECT_EQ(shown.front(), "23:59:00");
  EXPECT_EQ(shown[60], "00:00:00");
  EXPECT_EQ(shown.back(), "00:00:59");
}

TEST(SimBoardSource, FromAStartTimeCountsOnWithTheMonotonicClock) {
  fake::ManualClock mono;
  const auto source = SimBoard::Source(TimeOfDay{12, 0, 0}, mono);
  EXPECT_EQ(source(), At(12, 0, 0));
  mono.Advance(1500ms);
  EXPECT_EQ(source(), At(12, 0, 1) + 500ms);
  mono.Advance(12h);
  EXPECT_EQ(Text(source()), "00:00:01");
}

TEST(SimBoardSource, WithoutAStartFollowsThePcsLocalTime) {
  const SteadyClock mono;
  const auto source = SimBoard::Source(std::nullopt, mono);
  const nanoseconds board = source();
  const time_t now = time(nullptr);
  tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  const nanoseconds expected = At(local.tm_hour, local.tm_min, local.tm_sec);
  const auto ofDay = [](nanoseconds t) { return (t % 24h + 24h) % 24h; };
  nanoseconds apart = ofDay(board) - expected;
  if (apart > 12h) apart -= 24h;
  if (apart < -12h) apart += 24h;
  EXPECT_LT(std::chrono::abs(apart), 2s) << Text(board) << " vs local " << Text(expected);
}

// A real board's second runs at its own rate, and may step.
TEST(SimBoardSource, RunsItsPpmOffTheMonotonicClockAndStepsOnceWhenTold) {
  fake::ManualClock mono;
  const auto fast = SimBoard::Source(TimeOfDay{12, 0, 0}, mono, std::nullopt, {10, 300ms, 20s});
  const auto slow = SimBoard::Source(TimeOfDay{12, 0, 0}, mono, std::nullopt, {-50, {}, {}});
  mono.Advance(19s);
  EXPECT_EQ(fast(), At(12, 0, 19) + 190us);
  EXPECT_EQ(slow(), At(12, 0, 19) - 950us);
  mono.Advance(1s);
  EXPECT_EQ(fast(), At(12, 0, 20) + 200us + 300ms);
  mono.Advance(10s);
  EXPECT_EQ(fast(), At(12, 0, 30) + 300us + 300ms);
}

// Ahead of the PC's time at start, then on the monotonic clock alone: a daemon that
// steers the PC's clock must not steer the board.
TEST(SimBoardSource, AheadStartsAheadOfThePcAndThenIgnoresIt) {
  fake::ManualClock mono;
  const SteadyClock steady;
  const auto pc = SimBoard::Source(std::nullopt, steady);
  const nanoseconds before = pc();
  const auto ahead = SimBoard::Source(std::nullopt, mono, 250ms);
  const nanoseconds lead = ahead() - before;
  EXPECT_GE(lead, 250ms);
  EXPECT_LT(lead, 300ms);
  const nanoseconds at = ahead();
  mono.Advance(10s);  // the PC's clock hardly moves meanwhile
  EXPECT_EQ(ahead() - at, 10s);
  EXPECT_EQ(SimBoard::Source(std::nullopt, mono, -1500ms)() - pc() < -1s, true);
}

}  // namespace
}  // namespace zr806
