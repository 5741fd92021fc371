#include "board/board_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "backends/sim/sim_board.h"
#include "fakes/fakes.h"
#include "panel/panel806.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

const BoardText kText{"the test board", "check the test board"};

int Count(const std::vector<std::string>& messages, const std::string& part) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const auto& m) {
    return m.find(part) != std::string::npos;
  }));
}

int Writes(const fake::ScriptedBoard& board, std::int32_t value) {
  return static_cast<int>(std::count_if(board.calls.begin(), board.calls.end(), [&](const auto& c) {
    return c.op == fake::DispatchId::WriteRegister && c.value == value;
  }));
}

// The panel on a simulated board in simulated time, setting the clock every second.
struct SimPanel {
  explicit SimPanel(SimBoard::Options options)
      : board([this] { return boardStart + (loop.clock.Now() - origin); }, options) {
    store.Store("UpdatePeriod", "1");
    panel.emplace(loop.form, PanelServices{board, store, clock, shell, notices, kText});
  }
  // The board's time at monotonic instant t, less the time of day a set meant then.
  nanoseconds Error(const fake::ClockSet& set) const {
    const nanoseconds at = boardStart + (set.due - origin);
    const nanoseconds tod = std::chrono::hours(set.tod.hours) +
                            std::chrono::minutes(set.tod.minutes) +
                            std::chrono::seconds(set.tod.seconds);
    return at - (std::chrono::floor<std::chrono::days>(at) + tod);
  }

  fake::SimulatedLoop loop;
  const MonoTime origin = loop.clock.Now();
  const nanoseconds boardStart = 12h + 300ms;
  SimBoard board;
  fake::MemoryStore store;
  fake::RecordingClock clock;
  fake::RecordingShell shell;
  fake::CollectingNotices notices;
  std::optional<Panel806> panel;
};

// A board that waits, started with a field presented, never gets a falling edge:
// the handshake primed itself on the high level. It must give the time anyway.
TEST(BoardWatch, EveryHealthyBoardGivesRightSetsAndNoNotice) {
  struct Case {
    const char* name;
    SimBoard::Options options;
  };
  const Case cases[] = {
      {"abandons", {false, std::nullopt}},
      {"waits", {true, std::nullopt}},
      {"waits, presented at start", {true, 0ms}},
      {"waits, first field late in a second", {true, 1700ms}},
      {"abandons, presented at start", {false, 0ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimPanel rig(c.options);
    rig.loop.RunFor(15s);
    EXPECT_GE(rig.clock.sets.size(), 10u);
    for (const auto& set : rig.clock.sets)
      EXPECT_LE(std::chrono::abs(rig.Error(set)), 2ms) << TimeOfDayText(set.tod);
    EXPECT_TRUE(rig.notices.messages.empty()) << rig.notices.messages.front();
  }
}

TEST(BoardWatch, ABusThatReadsAllOnesIsWrittenOnceAndToldOnce) {
  fake::PanelRig rig;
  rig.board.reg[0] = rig.board.reg[1] = 0xFF;
  rig.Start();
  rig.loop.RunFor(20s);
  EXPECT_EQ(Writes(rig.board, 128), 1);  // the one take of the stalled field
  ASSERT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_EQ(rig.notices.messages[0],
            "no time from the board for 5 s; check the board config. The clock is not set "
            "until it comes.");
}

TEST(BoardWatch, SilenceIsToldOnceAndTheReturnOnceAndNoFieldIsTakenWhileSilent) {
  fake::PanelRig rig;
  rig.panel.emplace(rig.loop.form,
                    PanelServices{rig.board, rig.store, rig.clock, rig.shell, rig.notices, kText});
  rig.loop.RunFor(4900ms);
  EXPECT_TRUE(rig.notices.messages.empty());
  rig.loop.RunFor(200ms);
  ASSERT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_EQ(
      Count(rig.notices.messages, "no time from the test board for 5 s; check the test board"), 1);

  // Levels that stick for seconds now are a bus without a board: each rising edge
  // is acknowledged, as ever, but no stalled field is taken on top.
  rig.board.ClearCalls();
  for (int i = 0; i < 3; ++i) {
    rig.board.reg[0] = 0x81;
    rig.loop.RunFor(3s);
    rig.board.reg[0] = 0x01;
    rig.loop.RunFor(1s);
  }
  EXPECT_EQ(Writes(rig.board, 128), 3);
  EXPECT_EQ(rig.notices.messages.size(), 1u);

  for (int s = 0; s < 3; ++s) {
    fake::SendFrame(rig.loop, rig.board, 9, 0, s);
    rig.loop.RunFor(994ms);
  }
  EXPECT_EQ(rig.notices.messages.size(), 2u);
  EXPECT_EQ(rig.notices.messages.back(), "the time comes from the test board again.");
  EXPECT_EQ(rig.loop.form.timedis.Text(), "09:00:03");
  // The silence's notice is withdrawn with it (a desktop closes it).
  ASSERT_NE(rig.notices.conditions[0], nullptr);
  EXPECT_EQ(rig.notices.withdrawn, std::vector<const void*>{rig.notices.conditions[0]});

  rig.loop.RunFor(6s);  // and silent again
  EXPECT_EQ(Count(rig.notices.messages, "no time from"), 2);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "");
}

TEST(BoardWatch, ABoardThatCannotBeOpenedIsTriedOnceASecondAndToldWhenItWorks) {
  fake::PanelRig rig;
  rig.board.failOpen = true;
  rig.panel.emplace(rig.loop.form,
                    PanelServices{rig.board, rig.store, rig.clock, rig.shell, rig.notices, kText});
  const auto opens = [&] {
    return std::count_if(rig.board.calls.begin(), rig.board.calls.end(),
                         [](const auto& c) { return c.op == fake::DispatchId::BoardOpen; });
  };
  rig.loop.RunFor(999ms);
  EXPECT_EQ(opens(), 1);
  rig.loop.RunFor(1ms);
  EXPECT_EQ(opens(), 2);
  rig.loop.RunFor(8s);
  EXPECT_EQ(opens(), 10);
  EXPECT_TRUE(rig.notices.messages.empty());  // no word of frames from a board not open

  rig.board.failOpen = false;
  rig.loop.RunFor(1s);
  EXPECT_EQ(opens(), 11);
  rig.loop.RunFor(3s);
  EXPECT_EQ(opens(), 11);
  EXPECT_EQ(rig.notices.messages, std::vector<std::string>{"the test board is open now."});
  fake::SendFrame(rig.loop, rig.board, 7, 59, 59);
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "08:00:00");
}

// After a resume the lag fires on the monotonic clock, which stood still: its
// frame is from before the suspend, and setting it (or handing it on as a sample
// for chrony) would step the clock back.
TEST(BoardWatch, ALagThatRanAcrossASuspendSetsNothing) {
  fake::PanelRig rig;
  rig.store.Store("UpdatePeriod", "1");
  rig.Start();
  fake::SendFrame(rig.loop, rig.board, 10, 0, 0);  // the first cycle only counts down
  rig.loop.RunFor(994ms);
  fake::SendFrame(rig.loop, rig.board, 10, 0, 1);
  rig.loop.RunFor(300ms);
  rig.loop.clock.Suspend(2h);
  rig.loop.RunFor(694ms);
  EXPECT_TRUE(rig.clock.sets.empty());
  EXPECT_EQ(rig.loop.form.timedis.Text(), "10:00:01");
  ASSERT_EQ(rig.frames.taken.size(), 1u);  // only the frame before

  fake::SendFrame(rig.loop, rig.board, 12, 0, 5);
  rig.loop.RunFor(994ms);
  ASSERT_EQ(rig.clock.sets.size(), 1u);
  EXPECT_EQ(TimeOfDayText(rig.clock.sets[0].tod), "12:00:06");
  ASSERT_EQ(rig.frames.taken.size(), 2u);
  EXPECT_EQ(TimeOfDayText(rig.frames.taken[1].frame.time), "12:00:06");
}

// Hours and minutes taken before a suspend and the seconds after it make a time
// hours old: such a frame is not set, and the next whole one is.
TEST(BoardWatch, AFrameWhoseFieldsStraddleASuspendSetsNothing) {
  fake::PanelRig rig;
  rig.store.Store("UpdatePeriod", "1");
  rig.Start();
  fake::SendFrame(rig.loop, rig.board, 10, 59, 57);
  rig.loop.RunFor(994ms);
  fake::SendFrame(rig.loop, rig.board, 10, 59, 58);
  rig.loop.RunFor(994ms);
  ASSERT_EQ(rig.clock.sets.size(), 1u);
  const std::size_t taken = rig.frames.taken.size();

  fake::SendField(rig.loop, rig.board, 2, 0x10);
  fake::SendField(rig.loop, rig.board, 1, 0x59);
  rig.loop.clock.Suspend(3h + 20min);
  fake::SendField(rig.loop, rig.board, 0, 0x07);
  rig.loop.RunFor(994ms);
  EXPECT_EQ(rig.clock.sets.size(), 1u) << TimeOfDayText(rig.clock.sets.back().tod);
  EXPECT_EQ(rig.frames.taken.size(), taken);

  fake::SendFrame(rig.loop, rig.board, 14, 19, 8);
  rig.loop.RunFor(994ms);
  ASSERT_EQ(rig.clock.sets.size(), 2u);
  EXPECT_EQ(TimeOfDayText(rig.clock.sets[1].tod), "14:19:09");
}

}  // namespace
}  // namespace zr806
