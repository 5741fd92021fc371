// The panel on a source of frames (the access service): it polls nothing, shows
// each frame after the lag, and sets only frames that may be set, in time.
#include <gtest/gtest.h>

#include <vector>

#include "fakes/fakes.h"
#include "panel/panel806.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;

class FakeSource final : public FrameSource {
 public:
  int Descriptor() const override { return 99; }
  void Readable() override {}
  void OnFrame(std::function<void(const ServedFrame&)> handler) override {
    handler_ = std::move(handler);
  }
  void Tick() override { ++ticks; }
  void Serve(const ServedFrame& f) { handler_(f); }
  int ticks = 0;

 private:
  std::function<void(const ServedFrame&)> handler_;
};

struct ServedRig : fake::PanelRig {
  FakeSource source;
  std::uint32_t sequence = 0;

  Panel806& StartServed() {
    store.Store("UpdatePeriod", "2");
    return panel.emplace(loop.form,
                         PanelServices{board, store, clock, shell, notices, {}, nullptr, &source});
  }
  // A frame that ended `ago` before now, arriving now.
  void Serve(int s, bool settable = true, MonoTime ago = 200us) {
    source.Serve({{8, 0, s}, loop.clock.Now() - ago, ++sequence, settable});
  }
};

// The served panel polls nothing: its tick tries a pending save again.
TEST(PanelServed, AnEditThatFindsTheStoreLockedIsStoredOnALaterTick) {
  ServedRig rig;
  rig.StartServed();
  rig.store.locked = true;
  rig.loop.form.upRate.SetText("5");
  rig.loop.RunFor(3s);
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "2");
  rig.store.locked = false;
  rig.loop.RunFor(3s);
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "5");
  EXPECT_EQ(rig.store.boundedWaits, 0);
}

TEST(PanelServed, TakesEachFrameAsItsOwnAndSetsFromTheStampedEnd) {
  ServedRig rig;
  rig.StartServed();
  ASSERT_EQ(rig.loop.scheduler.watched().size(), 1u);
  EXPECT_EQ(rig.loop.scheduler.watched()[0].fd, 99);
  std::vector<MonoTime> ends;
  for (int s = 1; s <= 5; ++s) {
    rig.Serve(s);
    ends.push_back(rig.loop.clock.Now() - 200us);
    rig.loop.RunFor(1s);
    EXPECT_EQ(rig.loop.form.timedis.Text(), "08:00:0" + std::to_string(s));
  }
  // Cycles 2 and 4 set (period 2), each for the second that began 650 ms after the
  // frame's end as the source stamped it, not after its arrival.
  ASSERT_EQ(rig.clock.sets.size(), 2u);
  EXPECT_EQ(rig.clock.sets[0].tod.seconds, 2);
  EXPECT_EQ(rig.clock.sets[0].due, ends[1] + 650ms);
  EXPECT_EQ(rig.clock.sets[1].tod.seconds, 4);
  // No register is touched, and the polling timer only ticks once a second.
  for (const auto& call : rig.board.calls)
    EXPECT_TRUE(call.op == fake::DispatchId::BoardOpen) << static_cast<int>(call.op);
  EXPECT_EQ(rig.loop.form.pollingTimer.Interval(), 1000);
  EXPECT_GE(rig.source.ticks, 4);
  EXPECT_LE(rig.source.ticks, 5);
}

TEST(PanelServed, AFrameThatMayNotBeSetIsShownAndTheSetWaitsForTheNext) {
  ServedRig rig;
  rig.StartServed();
  rig.Serve(1);
  rig.loop.RunFor(1s);
  rig.Serve(2, /*settable=*/false);
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "08:00:02");
  EXPECT_TRUE(rig.clock.sets.empty());
  // Come after its set would have been due: shown, never set.
  rig.Serve(3, true, 700ms);
  rig.loop.RunFor(1s);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "08:00:03");
  EXPECT_TRUE(rig.clock.sets.empty());
  // One that comes while an earlier frame's lag runs (a frame the service could
  // not set came just before it, as after a restart): its lag began earlier.
  rig.Serve(4, false);
  rig.loop.RunFor(100ms);
  rig.Serve(5);
  rig.loop.RunFor(900ms);
  EXPECT_EQ(rig.loop.form.timedis.Text(), "08:00:05");
  EXPECT_TRUE(rig.clock.sets.empty());
  rig.Serve(6);
  rig.loop.RunFor(1s);
  ASSERT_EQ(rig.clock.sets.size(), 1u);
  EXPECT_EQ(rig.clock.sets[0].tod.seconds, 6);
  // Then the period runs from there.
  for (int s = 7; s <= 8; ++s) {
    rig.Serve(s);
    rig.loop.RunFor(1s);
  }
  ASSERT_EQ(rig.clock.sets.size(), 2u);
  EXPECT_EQ(rig.clock.sets[1].tod.seconds, 8);
}

}  // namespace
}  // namespace zr806
