// The service's rules for a set, on its own reader's frames.
#include "access/access_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "access/board_reader.h"
#include "backends/sim/sim_board.h"
#include "fakes/fakes.h"

namespace zr806::access {
namespace {

using namespace std::chrono_literals;

struct ServerRig {
  fake::ManualClock mono;
  fake::RecordingClock clock;
  AccessServer server{clock, mono};
  ServedFrame frame{{12, 34, 57}, MonoTime{}, 41, true};

  ServerRig() {
    frame.end = mono.Now();
    server.Served(frame);
  }
  Reply Set(int client, std::uint32_t sequence, MonoTime due, uid_t uid = 1000) {
    Request r = RequestFor(Op::Set);
    r.frame = sequence;
    r.dueNs = due.count();
    return server.Set(client, {uid, 100 + client}, r);
  }
};

TEST(AccessServer, TakesOnlyTheLatestSettableFrameOnceDueWhereTheLagPutsIt) {
  const MonoTime minInt{std::numeric_limits<std::int64_t>::min()};
  const MonoTime maxInt{std::numeric_limits<std::int64_t>::max()};
  const struct {
    const char* what;
    MonoTime lag;      // due - the frame's end
    MonoTime late;     // now - due
    std::int64_t seq;  // the frame named, less the latest's
    bool settable;
    std::optional<Refusal> refusal;
  } cases[] = {
      {"the default lag", 650ms, 1ms, 0, true, std::nullopt},
      {"the earliest lag", 400ms - AccessServer::kHalfWindow, 0ms, 0, true, std::nullopt},
      {"just before it", 400ms - AccessServer::kHalfWindow - 1ns, 0ms, 0, true, Refusal::NotDue},
      {"the latest lag", 900ms + AccessServer::kHalfWindow, 999ms, 0, true, std::nullopt},
      {"just after it", 900ms + AccessServer::kHalfWindow + 1ns, 0ms, 0, true, Refusal::NotDue},
      {"asked before its second", 650ms, -1ns, 0, true, Refusal::NotDue},
      {"asked after its second", 650ms, 1s, 0, true, Refusal::NotDue},
      {"an earlier frame", 650ms, 1ms, -1, true, Refusal::NoFrame},
      {"a frame not yet served", 650ms, 1ms, 1, true, Refusal::NoFrame},
      {"a frame not whole or fresh", 650ms, 1ms, 0, false, Refusal::NoFrame},
  };
  for (const auto& c : cases) {
    ServerRig rig;
    rig.frame.settable = c.settable;
    rig.server.Served(rig.frame);
    rig.mono.Advance(c.lag + c.late);
    const Reply reply = rig.Set(1, static_cast<std::uint32_t>(41 + c.seq), rig.frame.end + c.lag);
    if (c.refusal) {
      EXPECT_EQ(reply.status, Status::Refused) << c.what;
      EXPECT_EQ(reply.refusal, *c.refusal) << c.what;
      EXPECT_TRUE(rig.clock.sets.empty()) << c.what;
    } else {
      EXPECT_EQ(reply.status, Status::Ok) << c.what;
      ASSERT_EQ(rig.clock.sets.size(), 1u) << c.what;
      // The service's own reading of the frame, never a member's.
      EXPECT_EQ(rig.clock.sets[0].tod.seconds, 57) << c.what;
      EXPECT_EQ(rig.clock.sets[0].due, rig.frame.end + c.lag) << c.what;
      EXPECT_EQ(rig.Set(1, 41, rig.frame.end + c.lag).refusal, Refusal::NoFrame)
          << c.what << ": a second set of one frame";
    }
  }
  // Due instants at the ends of the range neither overflow nor pass.
  for (const MonoTime due : {minInt, maxInt, minInt + 1ns}) {
    ServerRig rig;
    rig.mono.Advance(650ms);
    EXPECT_EQ(rig.Set(1, 41, due).refusal, Refusal::NotDue);
  }
  ServerRig rig;
  rig.mono.Set(maxInt - 1ns);
  EXPECT_EQ(rig.Set(1, 41, minInt).refusal, Refusal::NotDue);
}

TEST(AccessServer, TheFirstMemberToAskHoldsTheClockUntilItGoes) {
  ServerRig rig;
  rig.mono.Advance(650ms);
  const MonoTime due = rig.frame.end + 650ms;
  EXPECT_EQ(rig.Set(1, 40, due).refusal, Refusal::NoFrame);
  EXPECT_FALSE(rig.server.holder()) << "a refused set holds nothing";
  EXPECT_EQ(rig.Set(1, 41, due).status, Status::Ok);
  rig.server.Served({{12, 34, 58}, rig.frame.end + 1s, 42, true});
  const Reply busy = rig.Set(2, 42, due + 1s);
  EXPECT_EQ(busy.refusal, Refusal::Busy);
  EXPECT_EQ(busy.holder, 101);
  EXPECT_NE(busy.text.find("held by process 101"), std::string::npos) << busy.text;
  rig.server.Gone(2);
  EXPECT_EQ(rig.server.holder(), 1);
  EXPECT_EQ(rig.Set(1, 42, due + 1s).refusal, Refusal::NotDue) << "asked before its second";
  EXPECT_EQ(rig.server.holder(), 1) << "the holder's own refused set keeps its hold";
  rig.server.Gone(1);
  rig.mono.Advance(1s);
  EXPECT_EQ(rig.Set(2, 42, due + 1s).status, Status::Ok);
  EXPECT_EQ(rig.server.holder(), 2);

  // With clock_users, only those (and root) may take it.
  fake::ManualClock mono;
  fake::RecordingClock clock;
  AccessServer named(clock, mono, std::vector<uid_t>{1001});
  Request r = RequestFor(Op::Set);
  EXPECT_EQ(named.Set(1, {1000, 5}, r).refusal, Refusal::NotAllowed);
  EXPECT_FALSE(named.holder());
  EXPECT_EQ(named.Set(2, {1001, 6}, r).refusal, Refusal::NoFrame);
  EXPECT_EQ(named.Set(3, {0, 7}, r).refusal, Refusal::NoFrame);
  EXPECT_FALSE(named.holder());
}

// The monotonic clock stands still in a suspend: a frame from before one is as
// old as the sleep, whatever the due instant says.
TEST(AccessServer, ASetAcrossASuspendIsRefused) {
  const struct {
    MonoTime slept;
    bool taken;
  } cases[] = {{0ms, true}, {20ms, true}, {21ms, false}, {1h, false}};
  for (const auto& c : cases) {
    ServerRig rig;
    rig.mono.Advance(300ms);
    rig.mono.Suspend(c.slept);
    rig.mono.Advance(350ms);
    const Reply reply = rig.Set(1, 41, rig.frame.end + 650ms);
    EXPECT_EQ(reply.status, c.taken ? Status::Ok : Status::Refused) << c.slept.count();
    EXPECT_EQ(rig.clock.sets.size(), c.taken ? 1u : 0u) << c.slept.count();
    if (!c.taken) {
      EXPECT_EQ(reply.refusal, Refusal::NotDue) << reply.text;
    }
  }
  // A frame read after a sleep carries it: only a later one counts.
  ServerRig rig;
  rig.mono.Suspend(1h);
  rig.frame.asleep = 1h;
  rig.server.Served(rig.frame);
  rig.mono.Advance(650ms);
  EXPECT_EQ(rig.Set(1, 41, rig.frame.end + 650ms).status, Status::Ok);
}

// A junk request, refused, takes no hold: the clock is free for the member that
// sets next (a tray reconnecting).
TEST(AccessServer, ARefusedSetTakesNoHold) {
  ServerRig rig;
  rig.mono.Advance(650ms);
  EXPECT_EQ(rig.Set(1, 999, MonoTime{}).refusal, Refusal::NoFrame);
  EXPECT_EQ(rig.Set(1, 41, MonoTime{}).refusal, Refusal::NotDue);
  EXPECT_FALSE(rig.server.holder());
  EXPECT_EQ(rig.Set(2, 41, rig.frame.end + 650ms).status, Status::Ok);
  EXPECT_EQ(rig.server.holder(), 2);
}

// The service end to end in simulated time: its reader on the simulated board,
// restarted now and then (its first frame may find a field presented), and a
// member asking for sets at random frames, dues and moments. Whatever it asks, a
// set that is taken puts the clock no further from the board's true time than the
// offset's range, and the poll window, allow.
TEST(AccessServer, NoSetAMemberCanProvokeIsFurtherFromTheBoardThanTheOffsetAllows) {
  for (const bool waits : {false, true}) {
    fake::SimulatedLoop loop;
    const MonoTime t0 = loop.clock.Now();
    const auto boardAt = [&](MonoTime mono) { return 23h + 59min + 30s + (mono - t0); };
    SimBoard board([&] { return boardAt(loop.clock.Now()); }, {waits, std::nullopt});
    ScheduledTimer polling(loop.scheduler, 1, true);
    ScheduledTimer lag(loop.scheduler, 650, false);
    fake::CollectingNotices notices;
    fake::RecordingClock clock;
    AccessServer server(clock, loop.clock);
    std::optional<ServedFrame> last;
    std::optional<BoardReader> reader;
    const auto start = [&] {
      reader.reset();
      reader.emplace(board, polling, lag, loop.clock, notices, BoardText{},
                     [&](const ServedFrame& f) {
                       last = f;
                       server.Served(f);
                     });
      reader->Start();
    };
    start();
    std::mt19937 random(waits ? 7 : 8);
    int taken = 0;
    for (int step = 0; step < 4000; ++step) {
      if (random() % 300 == 0) start();
      loop.RunFor(std::chrono::microseconds(random() % 20'000));
      if (!last) continue;
      Request r = RequestFor(Op::Set);
      r.frame = last->sequence - (random() % 4 == 0 ? 1 : 0);
      const MonoTime aim = last->end + std::chrono::milliseconds(300 + random() % 700);
      r.dueNs = (random() % 8 == 0 ? loop.clock.Now() : aim).count();
      const std::size_t before = clock.sets.size();
      if (server.Set(1, {1000, 1}, r).status != Status::Ok) continue;
      ASSERT_EQ(clock.sets.size(), before + 1);
      ++taken;
      const fake::ClockSet& set = clock.sets.back();
      // The board's time of day when the second named began, and the set's.
      const MonoTime truth = boardAt(set.due) % 24h;
      const MonoTime named = std::chrono::hours(set.tod.hours) +
                             std::chrono::minutes(set.tod.minutes) +
                             std::chrono::seconds(set.tod.seconds);
      MonoTime error = named - truth;
      if (error > 12h) error -= 24h;
      if (error < -12h) error += 24h;
      EXPECT_LE(std::chrono::abs(error), 250ms + 2ms)
          << (waits ? "waits" : "abandons") << " step " << step << ": " << TimeOfDayText(set.tod)
          << " error " << error.count() << " ns";
    }
    EXPECT_GT(taken, 20) << "the test asked for too few good sets";
  }
}

// The service tells each set worth a line, with the step it made, as the panel does.
TEST(AccessServer, TellsTheSetsItMakes) {
  struct Behind final : PcClock {
    std::optional<MonoTime> OffsetFrom(TimeOfDay, MonoTime) const override { return -3200us; }
    MonoTime RawAt(MonoTime at) const override { return at; }
  } pc;
  fake::CollectingNotices notices;
  ClockRecord record(&pc, notices);
  ServerRig rig;
  rig.server.Record(&record);
  rig.mono.Advance(651ms);
  EXPECT_EQ(rig.Set(1, rig.frame.sequence, rig.frame.end + 650ms).status, Status::Ok);
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_EQ(notices.messages[0],
            "set the time of day to 12:34:57 (the PC was 3.2 ms behind the board)");
  EXPECT_EQ(notices.severities[0], Severity::Info);
}

}  // namespace
}  // namespace zr806::access
