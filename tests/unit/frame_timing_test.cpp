#include "board/frame_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "backends/sim/sim_board.h"
#include "fakes/fakes.h"
#include "panel/panel806.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Polls at the given instants (µs), each seeing an edge or not; the last one ends
// a frame. Gives where the frame is taken to have ended, and its timing edge.
struct Timed {
  MonoTime ended;
  PollWindow edge;
};
Timed TimedEnd(const std::vector<std::pair<int, bool>>& polls) {
  FrameTiming timing(1ms);
  std::optional<MonoTime> ended;
  for (std::size_t i = 0; i < polls.size(); ++i)
    ended = timing.Poll(std::chrono::microseconds(polls[i].first), polls[i].second,
                        i + 1 == polls.size());
  EXPECT_TRUE(ended);
  return {ended.value_or(MonoTime{}), timing.TimingEdge()};
}
MonoTime EndOf(const std::vector<std::pair<int, bool>>& polls) { return TimedEnd(polls).ended; }

// A poll every ms from `from` to `to`, edges at the given ones.
std::vector<std::pair<int, bool>> Grid(int from, int to, std::vector<int> edges) {
  std::vector<std::pair<int, bool>> polls;
  for (int ms = from; ms <= to; ++ms)
    polls.push_back({ms * 1000, std::find(edges.begin(), edges.end(), ms) != edges.end()});
  return polls;
}

TEST(FrameTiming, WhereAFrameIsTakenToHaveEnded) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> polls;
    MonoTime ended;
  };
  const Case cases[] = {
      // The seconds field falls long after its acknowledge: the board's own edge.
      {"a fall of the board's own, mid-window", Grid(9, 160, {10, 11, 12, 13, 14, 160}), 159500us},
      // Each edge at the poll after the write: it came at the write.
      {"answered at once, polls on time", Grid(9, 15, {10, 11, 12, 13, 14, 15}), 14ms},
      // Two ticks were missed: the board waited, its second did not move.
      {"answered at once, one poll 2.7 ms late",
       {{9000, false},
        {10000, true},
        {11000, true},
        {12000, true},
        {14700, true},
        {15000, true},
        {16000, true}},
       14ms},
      // A poll after a stall, inside the chain: the board waited for it.
      {"answered at once, one poll 12 ms late",
       {{9000, false},
        {10000, true},
        {11000, true},
        {12000, true},
        {24000, true},
        {25000, true},
        {26000, true}},
       14ms},
      // After a stall nothing says where the chain's first edge came.
      {"answered at once, the first edge after a stall",
       {{9000, false}, {40000, true}, {41000, true}, {42000, true}},
       41ms},
      // Seen long after the write, the end may have been the board's own: just now.
      {"the end seen 146 ms after the write",
       {{9000, false},
        {10000, true},
        {11000, true},
        {12000, true},
        {13000, true},
        {14000, true},
        {160000, true}},
       160ms},
      {"answered at once, each poll 8 ms late",
       {{9000, false},
        {10000, true},
        {18000, true},
        {26000, true},
        {34000, true},
        {42000, true},
        {50000, true}},
       42ms},
  };
  for (const auto& c : cases) EXPECT_EQ(EndOf(c.polls), c.ended) << c.name;
}

// The panel on a board that waits, polls made late inside its handshake: the sets
// stay on the board's second, where before they moved with the lateness.
TEST(FrameTiming, ALatePollInAWaitingBoardsHandshakeDoesNotMoveTheSet) {
  for (const MonoTime late : {0us, 2700us, 8000us, 12000us}) {
    SCOPED_TRACE(late / 1us);
    fake::SimulatedLoop loop;
    const MonoTime origin = loop.clock.Now();
    const nanoseconds boardStart = 12h + 300ms;  // ticks on the board's whole ms
    SimBoard board([&] { return boardStart + (loop.clock.Now() - origin); }, {true, std::nullopt});
    fake::MemoryStore store;
    store.Store("UpdatePeriod", "1");
    fake::RecordingClock clock;
    fake::RecordingShell shell;
    fake::CollectingNotices notices;
    Panel806 panel(loop.form, PanelServices{board, store, clock, shell, notices});
    for (int s = 1; s <= 8; ++s) {
      // The minutes field rises at S + 347 ms; the poll that takes it comes late.
      const MonoTime second = origin + std::chrono::seconds(s) - 300ms;
      loop.RunUntil(second + 347ms + 500us);
      loop.clock.Advance(late);
      loop.RunUntil(second + 1s);
    }
    ASSERT_GE(clock.sets.size(), 5u);
    for (const auto& set : clock.sets) {
      const nanoseconds at = boardStart + (set.due - origin);
      const nanoseconds meant = 12h + std::chrono::hours(set.tod.hours - 12) +
                                std::chrono::minutes(set.tod.minutes) +
                                std::chrono::seconds(set.tod.seconds);
      // Within the half poll that the first rise's window leaves open.
      EXPECT_LE(std::chrono::abs(at - meant), 500us) << TimeOfDayText(set.tod);
    }
  }
}

TEST(FrameTiming, WhatAnswersAWriteWhenPollsComeMicrosecondsApart) {
  // Firings 5 us apart; the board answers each write after 10 us. Each answer is
  // caused, so the chain is placed from its first edge as polls every
  // millisecond would have ended it, and that edge times the frame.
  std::vector<std::pair<int, bool>> answering;
  for (int us = 0; us <= 55; us += 5) answering.push_back({1000 + us, us % 10 == 5});
  const Timed chain = TimedEnd(answering);
  EXPECT_EQ(chain.ended, 1002500ns + 4500us);
  EXPECT_EQ(chain.edge.after, 1000us);
  EXPECT_EQ(chain.edge.by, 1005us);
  // An edge 600 us after the write is the board's own, placed in its window.
  std::vector<std::pair<int, bool>> own = {{1000, false}, {1005, true}};
  for (int us = 1010; us <= 1600; us += 5) own.push_back({us, us == 1600});
  const Timed late = TimedEnd(own);
  EXPECT_EQ(late.ended, 1597500ns);
  EXPECT_EQ(late.edge.after, 1595us);
}

}  // namespace
}  // namespace zr806
