#include "board/poll_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "backends/sim/sim_board.h"
#include "board/frame_timing.h"
#include "clock/clock_cycle.h"
#include "fakes/fakes.h"
#include "panel/panel806.h"
#include "platform/board_registers.h"
#include "platform/frame_source.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Counts the polls (reads of the status register) and keeps their instants.
class PollLog final : public HardwareAccess {
 public:
  PollLog(HardwareAccess& board, const MonotonicClock& clock) : board_(board), clock_(clock) {}
  void BoardOpen() override { board_.BoardOpen(); }
  void BoardClose() override { board_.BoardClose(); }
  std::int32_t ReadRegister(std::int32_t r) override {
    if (r == board::kStatusRegister) at.push_back(clock_.Now());
    if (r == board::kStatusRegister && onStatus) onStatus();
    return board_.ReadRegister(r);
  }
  std::function<void()> onStatus;  // before each status read
  void WriteRegister(std::int32_t r, std::int16_t v) override { board_.WriteRegister(r, v); }
  std::vector<MonoTime> at;

 private:
  HardwareAccess& board_;
  const MonotonicClock& clock_;
};

// The panel polling as predicted, in simulated time, on a simulated board whose
// second runs `ppm` fast and may step.
struct Rig {
  explicit Rig(bool waits, double ppm = 10, std::optional<nanoseconds> step = std::nullopt,
               MonoTime stepAt = 0s)
      : ppm(ppm),
        step(step),
        stepAt(stepAt),
        model([this] { return BoardAt(loop.clock.Now()); }, {waits, std::nullopt}) {
    store.values["zr806/Startup/UpdatePeriod"] = "1";
    loop.keepWakes = true;
    loop.form.timedis.OnShown([this](const std::string&) { ++shown; });
    PanelServices services{polls, store, timedClock, shell, notices};
    services.polling = {};
    panel.emplace(loop.form, services);
  }
  nanoseconds BoardAt(MonoTime t) const {
    const MonoTime d = t - origin;
    nanoseconds b = kStart + d + nanoseconds(static_cast<long long>(d.count() * ppm * 1e-6));
    if (step && d >= stepAt) b += *step;
    return b;
  }
  // Set error: the time of day set less the board's at the instant it was for.
  MonoTime Error(const fake::ClockSet& set) const {
    const nanoseconds meant = std::chrono::hours(set.tod.hours) +
                              std::chrono::minutes(set.tod.minutes) +
                              std::chrono::seconds(set.tod.seconds);
    MonoTime e = meant - BoardAt(set.due) % 24h;
    if (e > 12h) e -= 24h;
    if (e < -12h) e += 24h;
    return e;
  }
  // Wake-ups between `from` and `to`: polls more than 100 us after the one before.
  int Wakes(MonoTime from, MonoTime to) const {
    int n = 0;
    for (std::size_t i = 1; i < polls.at.size(); ++i)
      if (polls.at[i] > from && polls.at[i] <= to && polls.at[i] - polls.at[i - 1] > 100us) ++n;
    return n;
  }
  MonoTime LongestGap() const {
    MonoTime gap{};
    for (std::size_t i = 1; i < polls.at.size(); ++i)
      gap = std::max(gap, polls.at[i] - polls.at[i - 1]);
    return gap;
  }

  static constexpr nanoseconds kStart = 12h + 50ms + 123us;
  fake::SimulatedLoop loop;
  const MonoTime origin = loop.clock.Now();
  double ppm;
  std::optional<nanoseconds> step;
  MonoTime stepAt;
  SimBoard model;
  PollLog polls{model, loop.clock};
  fake::MemoryStore store;
  fake::RecordingClock clock;
  // Each set made no earlier than the instant it is for (its second's start).
  struct NotEarly final : SystemClock {
    NotEarly(SystemClock& c, const MonotonicClock& m) : clock(c), mono(m) {}
    SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
      EXPECT_GE(mono.Now(), due) << TimeOfDayText(tod);
      return clock.SetLocalTimeOfDay(tod, due);
    }
    SystemClock& clock;
    const MonotonicClock& mono;
  } timedClock{clock, loop.clock};
  fake::RecordingShell shell;
  fake::CollectingNotices notices;
  int shown = 0;
  std::optional<Panel806> panel;
};

TEST(PredictedPolling, SetsOnTheBoardsSecondWhilePollingDenselyOnlyAroundItsEdge) {
  struct Case {
    const char* board;
    bool waits;
    double ppm;
  };
  for (const Case c : {Case{"fixed-end", false, 10}, Case{"fixed-end", false, -50},
                       Case{"waiting", true, 10}, Case{"waiting", true, -50}}) {
    SCOPED_TRACE(std::string(c.board) + " " + std::to_string(c.ppm) + " ppm");
    Rig rig(c.waits, c.ppm);
    rig.loop.RunFor(40s);
    // Learnt from the first frames, polled every millisecond and set as before;
    // every frame after them set within microseconds.
    ASSERT_GE(rig.clock.sets.size(), 38u);
    const auto& counts = rig.panel->Polling().counts();
    EXPECT_LE(counts.fellBack, 3);
    EXPECT_EQ(counts.unset, 0);
    // The dense firings leave 5 us open; the lag, on the PC's clock, adds the
    // board's rate over 650 ms.
    const MonoTime bound = 3us + nanoseconds(static_cast<long long>(std::abs(c.ppm) * 650));
    for (const auto& set : rig.clock.sets)
      EXPECT_LE(std::chrono::abs(rig.Error(set)), set.due - rig.origin > 5s ? bound : 600us)
          << TimeOfDayText(set.tod);
    // Every frame shown, no level unseen, and few wake-ups once predicted.
    EXPECT_GE(rig.shown, 39);
    EXPECT_LE(rig.LongestGap(), 20ms);
    EXPECT_LE(rig.Wakes(rig.origin + 20s, rig.origin + 40s), 20 * 60);
    // The loop's own wake-ups: 50 sleeps a second of 20 ms each, two of them split
    // by the lag and the coarse wake before the window, which share no sleep.
    const auto wakes = std::count_if(rig.loop.wakes.begin(), rig.loop.wakes.end(), [&](MonoTime t) {
      return t > rig.origin + 20s && t <= rig.origin + 40s;
    });
    EXPECT_LE(wakes, 20 * 52);
  }
}

TEST(PredictedPolling, AStepOfTheBoardsSecondFallsBackThenPredictsTheNewPhase) {
  for (const nanoseconds step : {300ms, -300ms}) {
    for (const bool waits : {false, true}) {
      SCOPED_TRACE(std::to_string(step / 1ms) + " ms, " + (waits ? "waiting" : "fixed-end"));
      // At the board's S + 100 ms: between the last lag and the next frame.
      Rig rig(waits, 10, step, 20s + 50ms);
      rig.loop.RunUntil(rig.origin + 20s);
      const auto before = rig.panel->Polling().counts();
      rig.loop.RunUntil(rig.origin + 30s);
      const auto after = rig.panel->Polling().counts();
      // The frame the step moved is shown, not set, and so are those polled every
      // millisecond while the new phase is learnt: the set waits for a dense one.
      EXPECT_GE(after.unset - before.unset, 2);
      EXPECT_LE(after.unset - before.unset, 3);
      EXPECT_EQ(after.fellBack, before.fellBack);
      EXPECT_GE(after.dense - before.dense, 5);
      rig.loop.RunUntil(rig.origin + 40s);
      std::optional<MonoTime> firstAfter;
      for (const auto& set : rig.clock.sets) {
        const bool later = set.due - rig.origin > 20s + 50ms;
        EXPECT_LE(std::chrono::abs(rig.Error(set)), later ? 20us : 1ms) << TimeOfDayText(set.tod);
        if (!firstAfter && later) firstAfter = set.due - rig.origin;
      }
      ASSERT_TRUE(firstAfter);
      EXPECT_GT(*firstAfter, 23s);
      EXPECT_LE(*firstAfter, 20s + 10s);
      EXPECT_GE(rig.clock.sets.size(), 30u);
      EXPECT_GE(rig.shown, 38);
    }
  }
}

TEST(PredictedPolling, AStallFallsBackAndItsFrameIsShownNotSet) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "waiting" : "fixed-end");
    Rig rig(waits);
    rig.loop.RunFor(10s);
    const auto edge = rig.panel->Polling().Predicted();
    ASSERT_TRUE(edge);
    rig.loop.RunUntil(*edge - 1ms);
    const std::size_t before = rig.clock.sets.size();
    const int shownBefore = rig.shown;
    const long fellBack = rig.panel->Polling().counts().fellBack;
    // The loop stalls across the predicted edge.
    rig.loop.clock.Advance(30ms);
    rig.loop.RunFor(1us);  // the late poll
    EXPECT_FALSE(rig.panel->Polling().Predicted());
    rig.loop.RunFor(1s);
    EXPECT_EQ(rig.clock.sets.size(), before);
    EXPECT_EQ(rig.shown, shownBefore + 1);
    rig.loop.RunFor(5s);
    EXPECT_GE(rig.clock.sets.size(), before + 4);
    // What was learnt before the stall still holds: the frames after it are timed
    // densely again, none polled every millisecond and set on that grid.
    EXPECT_EQ(rig.panel->Polling().counts().fellBack, fellBack);
    for (std::size_t i = 0; i < rig.clock.sets.size(); ++i)
      EXPECT_LE(std::chrono::abs(rig.Error(rig.clock.sets[i])), i < before ? 600us : 10us);
  }
}

// A poll held up between its start and its read (another task had the CPU) cannot
// say when in it the edge came: that frame is shown, not set, and the next is.
TEST(PredictedPolling, APollHeldUpAfterItBeganTimesNoFrame) {
  Rig rig(false);
  rig.loop.RunFor(10s);
  const auto edge = rig.panel->Polling().Predicted();
  ASSERT_TRUE(edge);
  rig.polls.onStatus = [&] {
    const MonoTime now = rig.loop.clock.Now();
    if (now > *edge - 20us && now < *edge + 20us) rig.loop.clock.Advance(100us);
  };
  rig.loop.RunUntil(*edge - 1ms);
  const std::size_t before = rig.clock.sets.size();
  const int shownBefore = rig.shown;
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.clock.sets.size(), before);
  EXPECT_EQ(rig.shown, shownBefore + 1);
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.clock.sets.size(), before + 1);
}

// A wake held up past the predicted edge (other work had both cores) sees it in a
// window that spans the one predicted: that frame is shown, not set, and the
// prediction holds, so the next frame is timed densely again rather than polled
// every millisecond and set on that grid.
TEST(PredictedPolling, AWakeHeldUpAcrossTheWindowKeepsThePrediction) {
  for (const bool waits : {false, true})
    for (const MonoTime late : {MonoTime(500us), MonoTime(3ms), MonoTime(7ms)}) {
      SCOPED_TRACE(std::string(waits ? "waiting" : "fixed-end") + ", " +
                   std::to_string(late / 1us) + " us late");
      Rig rig(waits);
      rig.loop.RunFor(10s);
      const auto edge = rig.panel->Polling().Predicted();
      ASSERT_TRUE(edge);
      const MonoTime opens = *edge - rig.panel->Polling().HalfWindow();
      rig.loop.RunUntil(opens - 1us);
      const auto before = rig.panel->Polling().counts();
      const std::size_t sets = rig.clock.sets.size();
      rig.loop.clock.Advance(late);
      rig.loop.RunUntil(*edge + 900ms);
      EXPECT_EQ(rig.clock.sets.size(), sets);
      EXPECT_EQ(rig.panel->Polling().counts().unset, before.unset + 1);
      rig.loop.RunFor(3s);
      const auto after = rig.panel->Polling().counts();
      EXPECT_EQ(after.fellBack, before.fellBack);
      EXPECT_EQ(after.dense, before.dense + 3);
      ASSERT_EQ(rig.clock.sets.size(), sets + 3);
      for (std::size_t i = sets; i < rig.clock.sets.size(); ++i)
        EXPECT_LE(std::chrono::abs(rig.Error(rig.clock.sets[i])), 10us);
    }
}

TEST(PredictedPolling, EveryMsPollsAsAPeriodicTimer) {
  Rig rig(false);
  PanelServices services{rig.polls, rig.store, rig.timedClock, rig.shell, rig.notices};
  rig.panel.reset();
  rig.polls.at.clear();
  rig.panel.emplace(rig.loop.form, services);
  rig.loop.RunFor(5s);
  ASSERT_GT(rig.polls.at.size(), 4990u);
  for (std::size_t i = 1; i < rig.polls.at.size(); ++i)
    ASSERT_EQ(rig.polls.at[i] - rig.polls.at[i - 1], 1ms);
}

// The access service places a densely polled chain's end after the poll that
// saw it; the program on the service starts its lag there, not on receipt.
TEST(PredictedPolling, AServedEndPlacedAheadStartsTheLagThere) {
  struct Source final : FrameSource {
    int Descriptor() const override { return -1; }
    void Readable() override {}
    void OnFrame(std::function<void(const ServedFrame&)> h) override { handler = std::move(h); }
    void Tick() override {}
    std::function<void(const ServedFrame&)> handler;
  } source;
  Rig rig(false);
  rig.panel.reset();
  PanelServices services{rig.polls, rig.store, rig.timedClock, rig.shell, rig.notices};
  services.source = &source;
  rig.panel.emplace(rig.loop.form, services);
  rig.loop.RunFor(1s);
  ASSERT_TRUE(source.handler);
  MonoTime end{};
  for (int s = 1; s <= 2; ++s) {  // the first set waits for the second frame
    end = rig.loop.clock.Now() + 4500us;
    source.handler({{12, 0, s}, end, static_cast<std::uint32_t>(s), true});
    rig.loop.RunFor(1s);
  }
  ASSERT_EQ(rig.clock.sets.size(), 1u);
  EXPECT_EQ(rig.clock.sets[0].due, end + 650ms);
}

TEST(PredictedPolling, AFrameNotTimedIsShownAndItsSetMadeAtTheNextTimedFrame) {
  fake::SimulatedLoop loop;
  fake::RecordingClock clock;
  fake::CollectingNotices notices;
  PanelState state;
  state.UpdateRate = 3;
  state.Secctr = 1;
  ClockCycle cycle(state, loop.form.timeLag, loop.form.timedis, clock, notices);
  const auto fire = [&](const char* text, bool timed) {
    state.TimeString = text;
    Frame frame{{12, 0, 0}, {loop.clock.Now(), loop.clock.Now()}};
    frame.settable = timed;
    cycle.LagEnded(&frame, loop.clock.Now());
  };
  fire("12:00:01", false);
  EXPECT_EQ(loop.form.timedis.Text(), "12:00:01");
  EXPECT_TRUE(clock.sets.empty());
  fire("12:00:02", false);
  EXPECT_TRUE(clock.sets.empty());
  fire("12:00:03", true);
  EXPECT_EQ(clock.sets.size(), 1u);
  EXPECT_EQ(state.Secctr, 3);
}

// Wherever around the edge a poll is held up, and for however long, the frames
// polled every millisecond after it are not set either: the set it would have
// made waits for the next frame seen densely, within microseconds.
TEST(PredictedPolling, AfterAFrameNotTimedTheSetWaitsForOneSeenDensely) {
  for (const bool waits : {false, true}) {
    for (const MonoTime hold : {MonoTime(1ms), MonoTime(5ms), MonoTime(9500us)}) {
      for (MonoTime at = -2500us; at <= 1000us; at += 250us) {
        SCOPED_TRACE(std::string(waits ? "waiting" : "fixed-end") + ", held " +
                     std::to_string(hold / 1us) + " us at the edge " + std::to_string(at / 1us) +
                     " us");
        Rig rig(waits);
        rig.loop.RunFor(10s);
        const auto edge = rig.panel->Polling().Predicted();
        ASSERT_TRUE(edge);
        bool held = false;
        rig.polls.onStatus = [&] {
          if (held || rig.loop.clock.Now() < *edge + at) return;
          held = true;
          rig.loop.clock.Advance(hold);
        };
        const std::size_t before = rig.clock.sets.size();
        rig.loop.RunFor(5s);
        EXPECT_GE(rig.clock.sets.size(), before + 2);
        for (std::size_t i = before; i < rig.clock.sets.size(); ++i)
          EXPECT_LE(std::chrono::abs(rig.Error(rig.clock.sets[i])), 20us)
              << TimeOfDayText(rig.clock.sets[i].tod);
      }
    }
  }
}

// A board whose edge is never seen where predicted is not left unset: after a
// while its frames, polled every millisecond, are set on the grid as before.
TEST(PredictedPolling, FramesNeverTimedDenselyAreSetOnTheGridAfterAWhile) {
  Rig rig(false);
  rig.loop.RunFor(10s);
  // Whenever the edge is predicted, a poll in the last 0.6 ms before the board's
  // S + 350 ms, where this board drops its seconds field, is held up past it.
  rig.polls.onStatus = [&] {
    const MonoTime inSecond = rig.BoardAt(rig.loop.clock.Now()) % 1s;
    if (rig.panel->Polling().Predicted() && inSecond > 349400us && inSecond < 350000us)
      rig.loop.clock.Advance(2ms);
  };
  const std::size_t before = rig.clock.sets.size();
  const auto counted = rig.panel->Polling().counts();
  rig.loop.RunFor(30s);
  EXPECT_EQ(rig.panel->Polling().counts().dense, counted.dense);
  EXPECT_GE(rig.clock.sets.size(), before + 10);
  for (std::size_t i = before; i < rig.clock.sets.size(); ++i)
    EXPECT_LE(std::chrono::abs(rig.Error(rig.clock.sets[i])), 600us);
  // Nothing set for the frames owed a dense one.
  ASSERT_GT(rig.clock.sets.size(), before);
  EXPECT_GE(rig.clock.sets[before].due - rig.clock.sets[before - 1].due,
            std::chrono::seconds(PollSchedule::kOwedFrames));
}

// The same from the start: a loop held up at every predicted edge before any frame
// was seen densely still sets its frames on the grid after a while.
TEST(PredictedPolling, FramesNeverTimedDenselyFromTheStartAreSetOnTheGrid) {
  Rig rig(false);
  rig.polls.onStatus = [&] {
    const MonoTime inSecond = rig.BoardAt(rig.loop.clock.Now()) % 1s;
    if (rig.panel->Polling().Predicted() && inSecond > 349400us && inSecond < 350000us)
      rig.loop.clock.Advance(2ms);
  };
  rig.loop.RunFor(40s);
  EXPECT_EQ(rig.panel->Polling().counts().dense, 0);
  for (const auto& set : rig.clock.sets) EXPECT_LE(std::chrono::abs(rig.Error(set)), 600us);
  EXPECT_GE(rig.clock.sets.size(), 20u);
}

}  // namespace
}  // namespace zr806
