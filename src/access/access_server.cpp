#include "access/access_server.h"

#include <exception>
#include <string>

#include "board/handshake.h"
#include "platform/board_registers.h"

namespace zr806::access {

namespace {
constexpr unsigned kWholeFrame =
    1u << board::kSeconds | 1u << board::kMinutes | 1u << board::kHours;
}

void FrameFollower::Status(std::int32_t status, MonoTime now) {
  const auto ready = static_cast<std::int16_t>(status & board::kDataReady);
  const auto index = static_cast<std::int16_t>(status & board::kFieldIndexMask);
  if (ready)
    shown_ = index;
  else
    shown_.reset();
  if (ready == drFlag_) return;
  drFlag_ = ready;
  if (ready) {
    index_ = index;
    taken_ &= ~(1u << index);  // presented anew: what was read of it before is past
    return;
  }
  if (index_ != board::kSeconds) return;
  const bool whole = (taken_ & kWholeFrame) == kWholeFrame;
  taken_ = 0;
  last_.reset();
  if (!whole) return;
  // The handshake's carries: on equality only.
  TimeOfDay t{fields_[board::kHours], fields_[board::kMinutes], fields_[board::kSeconds] + 1};
  if (t.seconds == 60) {
    t.seconds = 0;
    if (++t.minutes == 60) {
      t.minutes = 0;
      if (++t.hours == 24) t.hours = 0;
    }
  }
  last_ = Frame{t, now};
}

void FrameFollower::Data(std::int32_t data) {
  // The handshake reads the data only to take the field presented, even one it
  // takes late (a board found presenting at start-up): the index is the status's.
  if (!shown_) return;
  index_ = *shown_;
  try {
    fields_[static_cast<std::size_t>(index_)] =
        BcdValue(static_cast<std::int16_t>(data & board::kBcdMask));
    taken_ |= 1u << index_;
  } catch (const std::exception&) {
    // Not BCD: not a field the board showed, so the frame is not made of it.
  }
}

Reply AccessServer::Refuse(const Request& request, Refusal why, std::string detail) const {
  Reply reply;
  reply.status = Status::Refused;
  reply.sequence = request.sequence;
  reply.refusal = why;
  reply.text = RefusalText(why);
  if (why == Refusal::Busy) {
    reply.holder = ownerPid_;
    reply.text = "the board is held by process " + std::to_string(ownerPid_);
  }
  if (!detail.empty()) reply.text += ": " + detail;
  return reply;
}

Reply AccessServer::Handle(int client, std::int32_t pid, const Request& request) {
  Reply ok;
  ok.sequence = request.sequence;
  auto failed = [&](std::string text) {
    Reply reply = ok;
    reply.status = Status::Failed;
    reply.text = std::move(text);
    return reply;
  };
  if (request.op != Op::Open && owner_ != client)
    return owner_ ? Refuse(request, Refusal::Busy) : Refuse(request, Refusal::NotOpen);

  try {
    switch (request.op) {
      case Op::Open:
        if (owner_ == client) return ok;
        if (owner_) return Refuse(request, Refusal::Busy);
        board_.BoardOpen();
        owner_ = client;
        ownerPid_ = pid;
        follower_.Reset();
        return ok;
      case Op::Close:
        owner_.reset();
        board_.BoardClose();
        return ok;
      case Op::Read: {
        if (request.reg != board::kStatusRegister && request.reg != board::kDataRegister)
          return Refuse(request, Refusal::NoSuchRegister);
        const std::int32_t value = board_.ReadRegister(request.reg);
        if (value < 0 || value > 255)
          return failed("the board gave " + std::to_string(value) + ", not a byte");
        if (request.reg == board::kStatusRegister)
          follower_.Status(value, mono_.Now());
        else
          follower_.Data(value);
        ok.value = static_cast<std::uint8_t>(value);
        return ok;
      }
      case Op::Write:
        if (request.reg > board::kDataRegister) return Refuse(request, Refusal::NoSuchRegister);
        if (request.reg != board::kStatusRegister ||
            (request.value != board::kAcknowledge && request.value != board::kRelease))
          return Refuse(request, Refusal::NotWritable);
        follower_.Wrote();
        board_.WriteRegister(request.reg, request.value);
        return ok;
      case Op::Set:
      case Op::Frame:
        return SetClock(request);
    }
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return Refuse(request, Refusal::NotAllowed);
}

std::optional<Reply> AccessServer::Check(const Request& request, FrameFollower::Frame*& frame) {
  auto& last = follower_.last();
  if (!last || (request.op == Op::Set ? last->set : last->sampled))
    return Refuse(request, Refusal::NoFrame);
  const TimeOfDay want = last->next;
  if (request.tod.hours != want.hours || request.tod.minutes != want.minutes ||
      request.tod.seconds != want.seconds)
    return Refuse(request, Refusal::WrongTime, "this frame gives " + TimeOfDayText(want));
  const MonoTime due{request.dueNs};
  const MonoTime now = mono_.Now();
  // The clock is set to the time plus (now - due): the due instant where the lag
  // puts it and the set within the second after the frame's end, or a client
  // could place the clock further off than an offset does.
  const MonoTime lag = due - last->end;
  if (lag < kEarliestDue || lag > kLatestDue || due > now || now > last->end + kSetWindow)
    return Refuse(request, Refusal::NotDue);
  frame = &*last;
  return std::nullopt;
}

Reply AccessServer::SetClock(const Request& request) {
  FrameFollower::Frame* frame = nullptr;
  if (auto refused = Check(request, frame)) return *refused;
  Reply reply;
  reply.sequence = request.sequence;
  if (request.op == Op::Frame) {
    frame->sampled = true;
    if (frames_)
      frames_->TakeFrame(zr806::Frame{request.tod, {frame->end, frame->end}},
                         MonoTime{request.dueNs});
    return reply;
  }
  frame->set = true;  // one set per frame
  const SetResult result = clock_.SetLocalTimeOfDay(request.tod, MonoTime{request.dueNs});
  reply.setKind = result.kind;
  reply.text = result.reason;
  return reply;
}

void AccessServer::Gone(int client) {
  if (owner_ != client) return;
  owner_.reset();
  try {
    board_.BoardClose();
  } catch (const std::exception&) {
    // Closing is releasing; the next open starts afresh either way.
  }
}

}  // namespace zr806::access
