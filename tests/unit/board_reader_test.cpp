#include <cmath>
// The service's own handshake: the frames it serves, and which of them it lets be set.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "access/board_reader.h"
#include "backends/sim/sim_board.h"
#include "clock/clock_cycle.h"
#include "fakes/fakes.h"
#include "platform/board_registers.h"

namespace zr806::access {
namespace {

using namespace std::chrono_literals;

struct ReaderRig {
  fake::SimulatedLoop loop;
  MonoTime t0 = loop.clock.Now();
  ScheduledTimer polling{loop.scheduler, 1, true};
  ScheduledTimer lag{loop.scheduler, 650, false};
  fake::CollectingNotices notices;
  fake::RecordingFrames chrony;
  std::vector<ServedFrame> served;
  std::optional<BoardReader> reader;

  void Start(HardwareAccess& board, PollPolicy policy = {.everyMs = true}) {
    reader.emplace(
        board, polling, lag, loop.clock, notices, BoardText{},
        [this](const ServedFrame& f) { served.push_back(f); }, &chrony, policy);
    reader->Start();
  }
};

// Polling where the board's edge will be, as the panel does: once the phase is
// learnt, each frame's end is stamped within microseconds, and each sample comes
// at its lag's end, never before the second it is for.
TEST(BoardReader, PolledWhereTheEdgeWillBeItStampsEndsWithinMicroseconds) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "waiting" : "fixed-end");
    ReaderRig rig;
    std::vector<MonoTime> pollsAt;
    const auto boardAt = [&](MonoTime mono) {
      return 10h + 20min + 30s + 123us + (mono - rig.t0) + (mono - rig.t0) / 100'000;
    };
    SimBoard model([&] { return boardAt(rig.loop.clock.Now()); }, {waits, std::nullopt});
    struct Counting final : HardwareAccess {
      Counting(HardwareAccess& b, std::function<void()> f) : board(b), polled(std::move(f)) {}
      void BoardOpen() override {}
      void BoardClose() override {}
      std::int32_t ReadRegister(std::int32_t r) override {
        if (r == 0) polled();
        return board.ReadRegister(r);
      }
      void WriteRegister(std::int32_t r, std::int16_t v) override { board.WriteRegister(r, v); }
      HardwareAccess& board;
      std::function<void()> polled;
    } board(model, [&] { pollsAt.push_back(rig.loop.clock.Now()); });
    rig.Start(board, {});
    rig.loop.RunFor(20s);
    ASSERT_GE(rig.served.size(), 19u);
    int settable = 0;
    for (const ServedFrame& f : rig.served) {
      if (!f.settable) continue;
      ++settable;
      const MonoTime into = boardAt(f.end) % 1s;
      EXPECT_LE(std::chrono::abs(into - 350ms), f.end - rig.t0 > 5s ? 5us : 600us);
    }
    EXPECT_GE(settable, 18);
    for (const auto& sample : rig.chrony.taken)
      EXPECT_EQ(sample.begins, sample.frame.ended.value_or(MonoTime{}) + 650ms);
    // A few hundred polls a second, not a thousand.
    EXPECT_LT(
        std::count_if(pollsAt.begin(), pollsAt.end(), [&](MonoTime t) { return t - rig.t0 > 10s; }),
        10 * 400);
  }
}

// The service's loop woken late across the predicted edge (its members and other
// work had both cores): that frame is served unsettable, and the next ones are
// stamped within microseconds again, not on a millisecond grid.
TEST(BoardReader, AWakeHeldUpAcrossTheEdgeLeavesOneFrameUnsettable) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "waiting" : "fixed-end");
    ReaderRig rig;
    const auto boardAt = [&](MonoTime mono) { return 10h + 123us + (mono - rig.t0); };
    SimBoard board([&] { return boardAt(rig.loop.clock.Now()); }, {waits, std::nullopt});
    rig.Start(board, {});
    rig.loop.RunFor(10s);
    const MonoTime edge = rig.t0 + 10s + (waits ? 345'500us : 350ms) - 123us;
    rig.loop.RunUntil(edge - 320us);
    rig.loop.clock.Advance(500us);
    rig.loop.RunFor(4s);
    std::vector<bool> settable;
    for (const ServedFrame& f : rig.served) {
      if (f.end < edge - 5ms) continue;
      settable.push_back(f.settable);
      if (f.settable) {
        EXPECT_LE(std::chrono::abs(boardAt(f.end) % 1s - 350ms), 5us);
      }
    }
    EXPECT_EQ(settable, (std::vector<bool>{false, true, true, true, true}));
  }
}

TEST(BoardReader, ServesEachFrameWithTheBoardsTimeAndItsTrueEnd) {
  for (const bool waits : {false, true}) {
    ReaderRig rig;
    const auto boardAt = [&](MonoTime mono) { return 10h + 20min + 30s + (mono - rig.t0); };
    SimBoard board([&] { return boardAt(rig.loop.clock.Now()); }, {waits, 500ms});
    rig.Start(board);
    rig.loop.RunFor(5s);
    ASSERT_GE(rig.served.size(), 4u) << waits;
    for (std::size_t i = 0; i < rig.served.size(); ++i) {
      const ServedFrame& f = rig.served[i];
      EXPECT_EQ(f.sequence, i + 1);
      EXPECT_TRUE(f.settable) << waits << " frame " << i;
      // Ended 350 ms into the board's second (a waiting board: on average), with
      // that second plus one as its time.
      const MonoTime at = boardAt(f.end);
      const double into = std::chrono::duration<double, std::milli>(at % 1s).count();
      if (i > 0) {  // the first came at 500 ms
        EXPECT_NEAR(into, 350.0, 1.0) << waits;
      }
      EXPECT_EQ(f.time.seconds,
                (std::chrono::duration_cast<std::chrono::seconds>(at).count() + 1) % 60);
    }
    // Each settable frame becomes one sample at the lag's end, for the second that began then.
    ASSERT_GE(rig.chrony.taken.size(), 4u);
    EXPECT_EQ(rig.chrony.taken[0].begins, rig.served[0].end + 650ms);
  }
}

TEST(BoardReader, AFrameNotSeenWholeAndFreshIsServedButNotSettable) {
  // The field already presented at start-up: its rise was not seen.
  {
    ReaderRig rig;
    SimBoard board([&] { return 5s + 100ms + (rig.loop.clock.Now() - rig.t0); },
                   {true, std::chrono::nanoseconds{0}});
    rig.Start(board);
    rig.loop.RunFor(3s);
    ASSERT_GE(rig.served.size(), 2u);
    EXPECT_FALSE(rig.served[0].settable);
    EXPECT_TRUE(rig.served[1].settable);
  }
  // The loop stalled inside a frame (a held acknowledge, a busy machine), or the
  // machine slept there: that frame only.
  for (const bool sleeps : {false, true}) {
    ReaderRig rig;
    SimBoard board([&] { return rig.loop.clock.Now() - rig.t0; }, {true, 500ms});
    rig.Start(board);
    rig.loop.RunUntil(rig.t0 + 2s + 346ms);  // inside the waiting board's frame
    if (sleeps) {
      rig.loop.clock.Suspend(3s);
    } else {
      rig.loop.clock.Advance(30ms);
    }
    rig.loop.RunFor(2s);
    ASSERT_GE(rig.served.size(), 4u);
    const auto withEnd = [&](MonoTime from, MonoTime to) {
      for (const auto& f : rig.served)
        if (f.end >= rig.t0 + from && f.end < rig.t0 + to) return f;
      return ServedFrame{};
    };
    EXPECT_TRUE(withEnd(1s, 2s).settable) << sleeps;
    EXPECT_FALSE(withEnd(2s, 3s).settable) << sleeps;
    EXPECT_TRUE(withEnd(3s, 4s).settable) << sleeps;
    // Its sample does not reach chrony either.
    for (const auto& t : rig.chrony.taken)
      EXPECT_FALSE(t.begins > rig.t0 + 2s + 500ms && t.begins < rig.t0 + 3s + 500ms) << sleeps;
  }
}

TEST(BoardReader, AFieldNotReadInItsFrameMakesItUnsettable) {
  ReaderRig rig;
  fake::ScriptedBoard board;
  rig.Start(board);
  rig.loop.RunFor(10ms);  // a first poll, whose window nothing before it tells
  const auto frame = [&](bool failMinutes) {
    fake::SendField(rig.loop, board, 2, fake::Bcd(12));
    board.failRead1 = failMinutes;
    fake::SendField(rig.loop, board, 1, fake::Bcd(34));
    board.failRead1 = false;
    fake::SendField(rig.loop, board, 0, fake::Bcd(56));
    rig.loop.RunFor(100ms);
  };
  frame(false);
  frame(true);  // the minutes kept from the frame before
  frame(false);
  ASSERT_EQ(rig.served.size(), 3u);
  EXPECT_TRUE(rig.served[0].settable);
  EXPECT_FALSE(rig.served[1].settable);
  EXPECT_EQ(rig.served[1].time.minutes, 34);
  EXPECT_TRUE(rig.served[2].settable);
  EXPECT_EQ(rig.served[2].time.seconds, 57);

  // A field left presented is taken by the watch as if it had risen: not seen.
  board.Present(2, fake::Bcd(12));
  rig.loop.RunFor(1500ms);
  board.Drop();
  rig.loop.RunFor(5ms);
  fake::SendField(rig.loop, board, 1, fake::Bcd(34));
  fake::SendField(rig.loop, board, 0, fake::Bcd(56));
  rig.loop.RunFor(5ms);
  ASSERT_EQ(rig.served.size(), 4u);
  EXPECT_FALSE(rig.served[3].settable);
}

// A restart at any point of the board's second: the first frame the new reader
// lets be set ends where the board really ended it, as every later one does.
TEST(BoardReader, TheFirstSettableFrameAfterARestartIsPlacedTrue) {
  for (const bool waits : {false, true}) {
    for (int phase = 0; phase < 1000; phase += 10) {
      ReaderRig rig;
      const auto boardAt = [&](MonoTime mono) { return 3h + (mono - rig.t0); };
      SimBoard board([&] { return boardAt(rig.loop.clock.Now()); }, {waits, 300ms});
      rig.Start(board);
      rig.loop.RunUntil(rig.t0 + 3s + std::chrono::milliseconds(phase));
      rig.reader->Stop();
      rig.reader.reset();
      rig.served.clear();
      rig.loop.RunFor(200ms);  // no reader
      rig.polling.SetEnabled(true);
      rig.Start(board);
      rig.loop.RunFor(3s);
      for (const ServedFrame& f : rig.served) {
        if (!f.settable) continue;
        const double into = std::chrono::duration<double, std::milli>(boardAt(f.end) % 1s).count();
        EXPECT_NEAR(into, 350.0, 1.5) << (waits ? "waits" : "abandons") << ", restart at " << phase
                                      << " ms: the first settable frame";
        break;
      }
    }
  }
}

// Polled every millisecond, a poll held up around the frame's edge, short of a
// stall (a busy machine): the edge's window is that wide, so the frame is served
// and not set, and every frame that is set ends where the board ends it.
TEST(BoardReader, APollHeldUpAtTheEdgeLeavesThatFrameUnset) {
  for (const bool waits : {false, true})
    for (const int heldUs : {1500, 3000, 5000, 8000, 9500}) {
      int unset = 0;
      for (int at = 343'000; at < 351'000; at += 250) {
        ReaderRig rig;
        const auto boardAt = [&](MonoTime mono) { return 3h + (mono - rig.t0); };
        SimBoard board([&] { return boardAt(rig.loop.clock.Now()); }, {waits, 300ms});
        rig.Start(board);
        rig.loop.RunUntil(rig.t0 + 2s + std::chrono::microseconds(at));
        rig.loop.clock.Advance(std::chrono::microseconds(heldUs));
        rig.loop.RunFor(2s);
        for (const ServedFrame& f : rig.served) {
          if (f.end < rig.t0 + 2s || f.end > rig.t0 + 3s) continue;
          if (!f.settable) {
            ++unset;
            continue;
          }
          const double into =
              std::chrono::duration<double, std::milli>(boardAt(f.end) % 1s).count();
          EXPECT_NEAR(into, 350.0, 0.6)
              << (waits ? "waits" : "fixed") << ", held " << heldUs << " us at " << at << " us";
        }
      }
      EXPECT_GT(unset, 0) << "held " << heldUs << " us: no frame was left unset";
    }
}

// Polled densely where the edge will be: a poll held up between its start and its
// read, anywhere around the edge, leaves that frame and those polled every
// millisecond after it unsettable, so that no settable end strays from the board's.
TEST(BoardReader, APollHeldUpWhilePollingDenselyLeavesNoSettableEndOff) {
  // Reads of the status register wait once, from `from` on, for `hold`.
  struct Held final : HardwareAccess {
    Held(HardwareAccess& board, fake::ManualClock& clock) : board_(board), clock_(clock) {}
    void BoardOpen() override { board_.BoardOpen(); }
    void BoardClose() override { board_.BoardClose(); }
    std::int32_t ReadRegister(std::int32_t r) override {
      if (r == board::kStatusRegister && from && clock_.Now() >= *from) {
        from.reset();
        clock_.Advance(hold);
      }
      return board_.ReadRegister(r);
    }
    void WriteRegister(std::int32_t r, std::int16_t v) override { board_.WriteRegister(r, v); }
    std::optional<MonoTime> from;
    MonoTime hold{};

   private:
    HardwareAccess& board_;
    fake::ManualClock& clock_;
  };
  for (const bool waits : {false, true})
    for (const MonoTime hold : {MonoTime(500us), MonoTime(3ms), MonoTime(9500us)})
      for (MonoTime at = 340ms; at < 352ms; at += 500us) {
        SCOPED_TRACE(std::string(waits ? "waiting" : "fixed-end") + ", held " +
                     std::to_string(hold / 1us) + " us at S + " + std::to_string(at / 1us) + " us");
        ReaderRig rig;
        // 10 ppm fast, as the bench's board.
        const auto boardAt = [&](MonoTime mono) {
          return 3h + (mono - rig.t0) + (mono - rig.t0) / 100'000;
        };
        SimBoard model([&] { return boardAt(rig.loop.clock.Now()); }, {waits, std::nullopt});
        Held board(model, rig.loop.clock);
        board.from = rig.t0 + 6s + at;
        board.hold = hold;
        rig.Start(board, {});
        rig.loop.RunFor(11s + at);
        int settable = 0;
        for (const ServedFrame& f : rig.served) {
          if (f.end < rig.t0 + 6s || !f.settable) continue;
          ++settable;
          EXPECT_LE(std::chrono::abs(boardAt(f.end) % 1s - 350ms), 5us);
        }
        EXPECT_GE(settable, 1);
      }
}

}  // namespace
}  // namespace zr806::access
