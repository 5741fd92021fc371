#include "access/access_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backends/sim/sim_board.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806::access {
namespace {

using namespace std::chrono_literals;
using fake::Bcd;

struct ServerRig {
  fake::ManualClock mono;
  fake::ScriptedBoard board;
  fake::RecordingClock clock;
  AccessServer server{board, clock, mono};

  Reply Send(int client, Request r) { return server.Handle(client, 100 + client, r); }
  Reply Read(int client, int reg) {
    Request r = RequestFor(Op::Read);
    r.reg = static_cast<std::uint8_t>(reg);
    return Send(client, r);
  }
  Reply Write(int client, int reg, int value) {
    Request r = RequestFor(Op::Write);
    r.reg = static_cast<std::uint8_t>(reg);
    r.value = static_cast<std::int16_t>(value);
    return Send(client, r);
  }
  Reply Set(int client, TimeOfDay tod, MonoTime due) {
    Request r = RequestFor(Op::Set);
    r.tod = tod;
    r.dueNs = due.count();
    return Send(client, r);
  }
  // One field as the handshake relays it: rising edge, data, acknowledge; drop, release.
  void Field(int client, int index, int bcd) {
    board.Present(index, bcd);
    Read(client, 0);
    Read(client, 1);
    Write(client, 0, 128);
    board.Drop();
    Read(client, 0);
    Write(client, 0, 0);
  }
  void Frame(int client, int h, int m, int s) {
    Field(client, 2, Bcd(h));
    Field(client, 1, Bcd(m));
    Field(client, 0, Bcd(s));
  }
};

TEST(AccessServer, RefusesWhatTheBoardAndTheClockDoNotAllow) {
  ServerRig rig;
  ASSERT_EQ(rig.Send(1, RequestFor(Op::Open)).status, Status::Ok);
  rig.Frame(1, 12, 34, 56);
  const MonoTime end = rig.mono.Now();
  rig.mono.Advance(600ms);
  const MonoTime due = end + 600ms;

  const struct {
    const char* what;
    std::function<Reply(ServerRig&)> send;
    Refusal refusal;
  } cases[] = {
      {"another client's open", [](ServerRig& r) { return r.Send(2, RequestFor(Op::Open)); },
       Refusal::Busy},
      {"another client's read", [](ServerRig& r) { return r.Read(2, 0); }, Refusal::Busy},
      {"register 2", [](ServerRig& r) { return r.Read(1, 2); }, Refusal::NoSuchRegister},
      {"register 255", [](ServerRig& r) { return r.Read(1, 255); }, Refusal::NoSuchRegister},
      {"writing register 1", [](ServerRig& r) { return r.Write(1, 1, 0); }, Refusal::NotWritable},
      {"writing register 3", [](ServerRig& r) { return r.Write(1, 3, 0); },
       Refusal::NoSuchRegister},
      {"writing 1", [](ServerRig& r) { return r.Write(1, 0, 1); }, Refusal::NotWritable},
      {"writing 255", [](ServerRig& r) { return r.Write(1, 0, 255); }, Refusal::NotWritable},
      {"writing -128", [](ServerRig& r) { return r.Write(1, 0, -128); }, Refusal::NotWritable},
      {"a set for the board's own second",
       [&](ServerRig& r) {
         return r.Set(1, {12, 34, 56}, due);
       },
       Refusal::WrongTime},
      {"a set an hour on",
       [&](ServerRig& r) {
         return r.Set(1, {13, 34, 57}, due);
       },
       Refusal::WrongTime},
      {"a set due 1.1 s after the frame's end",
       [&](ServerRig& r) {
         return r.Set(1, {12, 34, 57}, end + 1100ms);
       },
       Refusal::NotDue},
      {"a set due before it",
       [&](ServerRig& r) {
         return r.Set(1, {12, 34, 57}, end - 1ms);
       },
       Refusal::NotDue},
      // The lag puts the second 400 to 900 ms after the frame's end (less what a
      // frame placed back from late polls takes off): a due instant outside that
      // would move the clock by more than an offset can.
      {"a set due 360 ms after the frame's end",
       [&](ServerRig& r) {
         return r.Set(1, {12, 34, 57}, end + 360ms);
       },
       Refusal::NotDue},
      {"a set due 920 ms after it, coming at 950 ms",
       [&](ServerRig& r) {
         r.mono.Advance(350ms);
         const Reply reply = r.Set(1, {12, 34, 57}, end + 920ms);
         r.mono.Advance(-350ms);
         return reply;
       },
       Refusal::NotDue},
      {"a set coming 1.1 s after it",
       [&](ServerRig& r) {
         r.mono.Advance(500ms);
         const Reply reply = r.Set(1, {12, 34, 57}, due);
         r.mono.Advance(-500ms);
         return reply;
       },
       Refusal::NotDue},
      {"a set due in the future",
       [&](ServerRig& r) {
         return r.Set(1, {12, 34, 57}, r.mono.Now() + 1ms);
       },
       Refusal::NotDue},
      {"another client's set",
       [&](ServerRig& r) {
         return r.Set(2, {12, 34, 57}, due);
       },
       Refusal::Busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = c.send(rig);
    EXPECT_EQ(reply.status, Status::Refused);
    EXPECT_EQ(reply.refusal, c.refusal) << reply.text;
    EXPECT_FALSE(reply.text.empty());
  }
  EXPECT_TRUE(rig.clock.sets.empty());
  EXPECT_EQ(rig.Send(2, RequestFor(Op::Open)).holder, 101) << "the holder's pid is told";
  // None of the refusals wrote to the board: the last write is still the release.
  ASSERT_FALSE(rig.board.calls.empty());
  EXPECT_EQ(rig.board.calls.back().op, fake::DispatchId::WriteRegister);
  EXPECT_EQ(rig.board.calls.back().value, 0);

  // The right set is taken once; the frame is then used up.
  const Reply set = rig.Set(1, {12, 34, 57}, due);
  EXPECT_EQ(set.status, Status::Ok);
  ASSERT_EQ(rig.clock.sets.size(), 1u);
  EXPECT_EQ(rig.clock.sets[0].due, due);
  EXPECT_EQ(rig.Set(1, {12, 34, 57}, due).refusal, Refusal::NoFrame);
}

// A frame is made only of fields whose data the owner read while the board showed
// them, in that frame; each case is a client that tries to get a set for a time
// the board did not give, on a board scripted as the real one moves.
TEST(AccessServer, AFrameIsMadeOnlyOfFieldsReadAsTheBoardShowedThem) {
  // Acknowledged and released with the board's data left unread.
  auto unread = [](ServerRig& r, int index, int bcd) {
    r.board.Present(index, bcd);
    r.Read(1, 0);
    r.Write(1, 0, 128);
    r.board.Drop();
    r.Read(1, 0);
    r.Write(1, 0, 0);
  };
  const struct {
    const char* what;
    std::function<void(ServerRig&)> play;
    TimeOfDay asked;  // what a follower taking stale or misfiled fields would build
  } cases[] = {
      {"hours and minutes unread, after the open",
       [&](ServerRig& r) {
         unread(r, 2, Bcd(12));
         unread(r, 1, Bcd(12));
         r.Field(1, 0, Bcd(5));
       },
       {0, 0, 6}},
      {"the hours unread, at the turn of an hour",
       [&](ServerRig& r) {
         r.Frame(1, 12, 59, 30);
         unread(r, 2, Bcd(13));
         r.Field(1, 1, Bcd(0));
         r.Field(1, 0, Bcd(5));
       },
       {12, 0, 6}},
      {"the hours read, held past the second, and the next frame's left unread",
       [&](ServerRig& r) {
         r.board.Present(2, Bcd(12));  // 12:59:59
         r.Read(1, 0);
         r.Read(1, 1);
         r.Write(1, 0, 128);
         r.board.Drop();
         r.Read(1, 0);
         // Not released in time: the board gives up the frame for 13:00:00's.
         unread(r, 2, Bcd(13));
         r.Field(1, 1, Bcd(0));
         r.Field(1, 0, Bcd(0));
       },
       {12, 0, 1}},
      {"data read after the board was moved on by writes alone",
       [&](ServerRig& r) {
         r.Frame(1, 12, 19, 19);
         r.board.Present(2, Bcd(12));
         r.Read(1, 0);  // the hours shown: the last status the client reads
         r.Write(1, 0, 128);
         r.board.Drop();
         r.Write(1, 0, 0);
         r.board.Present(1, Bcd(19));
         r.Read(1, 1);  // the minutes' data, read as if it were the hours'
         r.Read(1, 0);
         r.Read(1, 1);
         r.Write(1, 0, 128);
         r.board.Drop();
         r.Read(1, 0);
         r.Write(1, 0, 0);
         r.Field(1, 0, Bcd(20));
       },
       {19, 19, 21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRig rig;
    ASSERT_EQ(rig.Send(1, RequestFor(Op::Open)).status, Status::Ok);
    c.play(rig);
    const MonoTime end = rig.mono.Now();
    rig.mono.Advance(650ms);
    const Reply reply = rig.Set(1, c.asked, end + 650ms);
    EXPECT_EQ(reply.status, Status::Refused) << reply.text;
    EXPECT_TRUE(rig.clock.sets.empty());
  }
}

// Takes every frame, as chrony's feed does.
class FrameLog final : public FrameConsumer {
 public:
  void TakeFrame(const Frame& frame, MonoTime begins) override {
    taken.push_back({frame.time, begins});
  }
  std::vector<fake::ClockSet> taken;
};

TEST(AccessServer, EveryFollowedFrameReachesAClockThatTakesFrames) {
  ServerRig rig;
  FrameLog log;
  AccessServer server(rig.board, rig.clock, rig.mono, &log);
  auto frame = [&](const Request& r) { return server.Handle(1, 1, r); };
  Request q = RequestFor(Op::Frame);
  q.tod = {12, 34, 57};
  ASSERT_EQ(server.Handle(1, 1, RequestFor(Op::Open)).status, Status::Ok);
  EXPECT_EQ(frame(q).refusal, Refusal::NoFrame);
  // The frame 12:34:56 as the owner's handshake relays it.
  auto relay = [&](int index, int bcd) {
    rig.board.Present(index, bcd);
    Request read = RequestFor(Op::Read);
    server.Handle(1, 1, read);
    read.reg = 1;
    server.Handle(1, 1, read);
    rig.board.Drop();
    read.reg = 0;
    server.Handle(1, 1, read);
  };
  relay(2, Bcd(12));
  relay(1, Bcd(34));
  relay(0, Bcd(56));
  const MonoTime end = rig.mono.Now();
  rig.mono.Advance(650ms);
  q.dueNs = (end + 650ms).count();

  Request wrong = q;
  wrong.tod.minutes = 35;
  EXPECT_EQ(frame(wrong).refusal, Refusal::WrongTime);
  Request set = q;
  set.op = Op::Set;
  EXPECT_EQ(server.Handle(1, 1, set).status, Status::Ok) << "a set does not use up the frame";
  EXPECT_EQ(frame(q).status, Status::Ok);
  EXPECT_EQ(frame(q).refusal, Refusal::NoFrame) << "one sample per frame";
  ASSERT_EQ(log.taken.size(), 1u);
  EXPECT_EQ(log.taken[0].due, end + 650ms);
  EXPECT_EQ(TimeOfDayText(log.taken[0].tod), "12:34:57");
  EXPECT_EQ(rig.clock.sets.size(), 1u);
}

TEST(AccessServer, OwnershipPassesOnCloseAndWhenAClientGoes) {
  ServerRig rig;
  EXPECT_EQ(rig.Read(1, 0).refusal, Refusal::NotOpen);
  EXPECT_EQ(rig.Set(1, {0, 0, 1}, rig.mono.Now()).refusal, Refusal::NotOpen);
  ASSERT_EQ(rig.Send(1, RequestFor(Op::Open)).status, Status::Ok);
  EXPECT_EQ(rig.Send(1, RequestFor(Op::Open)).status, Status::Ok) << "opening twice is fine";
  EXPECT_EQ(rig.Send(2, RequestFor(Op::Open)).refusal, Refusal::Busy);
  rig.server.Gone(2);  // a waiting client going away changes nothing
  EXPECT_EQ(rig.server.owner(), 1);
  rig.server.Gone(1);
  EXPECT_FALSE(rig.server.owner());
  ASSERT_EQ(rig.Send(2, RequestFor(Op::Open)).status, Status::Ok);
  // A new owner follows frames afresh: no set from the last owner's frame.
  EXPECT_EQ(rig.Set(2, {0, 0, 1}, rig.mono.Now()).refusal, Refusal::NoFrame);
  ASSERT_EQ(rig.Send(2, RequestFor(Op::Close)).status, Status::Ok);
  EXPECT_EQ(rig.Send(3, RequestFor(Op::Open)).status, Status::Ok);
  // BoardOpen and BoardClose reached the board for each owner.
  int opens = 0, closes = 0;
  for (const auto& call : rig.board.calls) {
    opens += call.op == fake::DispatchId::BoardOpen;
    closes += call.op == fake::DispatchId::BoardClose;
  }
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(closes, 2);
}

TEST(AccessServer, BoardFailuresAreRepliedAndTheOpenerDoesNotOwnIt) {
  ServerRig rig;
  rig.board.failOpen = true;
  const Reply open = rig.Send(1, RequestFor(Op::Open));
  EXPECT_EQ(open.status, Status::Failed);
  EXPECT_FALSE(rig.server.owner());
  rig.board.failOpen = false;
  ASSERT_EQ(rig.Send(1, RequestFor(Op::Open)).status, Status::Ok);
  rig.board.failRead0 = true;
  EXPECT_EQ(rig.Read(1, 0).status, Status::Failed);
  rig.board.failRead0 = false;
  rig.board.reg[1] = 300;  // not a byte
  EXPECT_EQ(rig.Read(1, 1).status, Status::Failed);
}

// The panel core through the service, in process: its handshake's frames are
// the ones the service follows, so every set it makes across midnight is taken.
class Through final : public HardwareAccess, public SystemClock {
 public:
  explicit Through(AccessServer& server) : server_(server) {}
  void BoardOpen() override { Expect(Call(RequestFor(Op::Open))); }
  void BoardClose() override { Expect(Call(RequestFor(Op::Close))); }
  std::int32_t ReadRegister(std::int32_t r) override {
    Request q = RequestFor(Op::Read);
    q.reg = static_cast<std::uint8_t>(r);
    return Expect(Call(q)).value;
  }
  void WriteRegister(std::int32_t r, std::int16_t v) override {
    Request q = RequestFor(Op::Write);
    q.reg = static_cast<std::uint8_t>(r);
    q.value = v;
    Expect(Call(q));
  }
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
    Request q = RequestFor(Op::Set);
    q.tod = tod;
    q.dueNs = due.count();
    const Reply reply = Call(q);
    if (reply.status != Status::Ok) {
      refused.push_back(TimeOfDayText(tod) + ": " + reply.text);
      return {SetResult::Kind::Refused, reply.text};
    }
    return {reply.setKind, reply.text};
  }
  std::vector<std::string> refused;

 private:
  Reply Call(const Request& q) { return server_.Handle(1, 1, q); }
  static Reply Expect(Reply reply) {
    if (reply.status != Status::Ok) throw Failure(reply.text);
    return reply;
  }
  AccessServer& server_;
};

TEST(AccessServer, FollowsThePanelsFramesAcrossMidnight) {
  const struct {
    const char* what;
    SimBoard::Options options;
  } boards[] = {
      {"a board that abandons late frames", {}},
      // Found presenting at start-up: the panel takes that field only after a second.
      {"a waiting board, presenting at start", {true, std::chrono::nanoseconds(0)}},
  };
  // The offset's two ends put the sets at the two ends of the window the service
  // takes them in.
  for (const auto& b : boards)
    for (const char* offset : {"0", "-250", "250"}) {
      SCOPED_TRACE(std::string(b.what) + ", offset " + offset);
      fake::SimulatedLoop loop;
      SimBoard board(SimBoard::Source(TimeOfDay{23, 59, 50}, loop.clock), b.options);
      fake::RecordingClock clock;
      AccessServer server(board, clock, loop.clock);
      Through through(server);
      fake::MemoryStore store;
      store.values["zr806/Startup/UpdatePeriod"] = "1";
      store.values["zr806/Startup/Offset"] = offset;
      fake::RecordingShell shell;
      fake::CollectingNotices notices;
      Panel806 panel(loop.form, {through, store, through, shell, notices});
      loop.RunFor(30s);

      EXPECT_TRUE(through.refused.empty()) << through.refused.front();
      ASSERT_GE(clock.sets.size(), 26u);
      for (std::size_t i = 1; i < clock.sets.size(); ++i) {
        const auto s = [&](std::size_t k) {
          const TimeOfDay t = clock.sets[k].tod;
          return t.hours * 3600 + t.minutes * 60 + t.seconds;
        };
        const int step = (s(i) - s(i - 1) + 86400) % 86400;
        // 00:00:00 is not set, so midnight's step is 2.
        EXPECT_TRUE(step == 1 || (step == 2 && s(i) == 1)) << TimeOfDayText(clock.sets[i].tod);
      }
    }
}

// A waiting board's frame placed back from late polls in its handshake: with the
// offset at its end the set is due at the earliest the service allows, and the
// correction must not push it out of the window.
TEST(AccessServer, TakesTheSetsOfFramesPlacedBackFromLatePolls) {
  fake::SimulatedLoop loop;
  const MonoTime origin = loop.clock.Now();
  SimBoard board(SimBoard::Source(TimeOfDay{12, 0, 0}, loop.clock), {true, std::nullopt});
  fake::RecordingClock clock;
  AccessServer server(board, clock, loop.clock);
  Through through(server);
  fake::MemoryStore store;
  store.values["zr806/Startup/UpdatePeriod"] = "1";
  store.values["zr806/Startup/Offset"] = "250";
  fake::RecordingShell shell;
  fake::CollectingNotices notices;
  Panel806 panel(loop.form, {through, store, through, shell, notices});
  for (int s = 1; s <= 8; ++s) {
    const MonoTime second = origin + std::chrono::seconds(s);
    // Minutes rise at S + 347 ms and seconds rise a poll after its release: the
    // polls that take them each come 8 ms late (within what counts as no stall).
    loop.RunUntil(second + 347ms + 500us);
    loop.clock.Advance(8ms);
    loop.RunUntil(second + 357ms + 600us);
    loop.clock.Advance(8ms);
    loop.RunUntil(second + 1s);
  }
  EXPECT_TRUE(through.refused.empty()) << through.refused.front();
  EXPECT_GE(clock.sets.size(), 6u);
}

}  // namespace
}  // namespace zr806::access
