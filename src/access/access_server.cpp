#include "access/access_server.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

namespace zr806::access {

MonoTime SaturatingSub(MonoTime a, MonoTime b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a.count(), b.count(), &out))
    return MonoTime{b.count() > 0 ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max()};
  return MonoTime{out};
}

MonoTime SaturatingAdd(MonoTime a, MonoTime b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &out))
    return MonoTime{b.count() > 0 ? std::numeric_limits<std::int64_t>::max()
                                  : std::numeric_limits<std::int64_t>::min()};
  return MonoTime{out};
}

void AccessServer::Served(const ServedFrame& frame) {
  ++frames_;
  latest_ = frame;
  latestSet_ = false;
}

Reply AccessServer::Refuse(const Request& request, Refusal why, std::string detail) const {
  Reply reply;
  reply.status = Status::Refused;
  reply.sequence = request.sequence;
  reply.refusal = why;
  reply.text = RefusalText(why);
  if (why == Refusal::Busy) {
    reply.holder = holderPid_;
    reply.text = "the clock is held by process " + std::to_string(holderPid_);
  }
  if (!detail.empty()) reply.text += ": " + detail;
  return reply;
}

bool AccessServer::MayHold(const Peer& peer) const {
  return !clockUsers_ || peer.uid == 0 ||
         std::find(clockUsers_->begin(), clockUsers_->end(), peer.uid) != clockUsers_->end();
}

Reply AccessServer::Set(int client, const Peer& peer, const Request& request) {
  if (holder_ && *holder_ != client) return Refuse(request, Refusal::Busy);
  if (!holder_ && !MayHold(peer))
    return Refuse(request, Refusal::NotAllowed,
                  "user " + std::to_string(peer.uid) + " is not among the service's clock_users");
  if (!latest_ || !latest_->settable || latestSet_ || request.frame != latest_->sequence)
    return Refuse(request, Refusal::NoFrame);
  // The clock is set to the frame's time plus (now - due): the due instant where
  // the lag puts it after the frame's end, and the request inside that second, or
  // a member could place the clock further off than an offset does.
  const MonoTime due{request.dueNs};
  const MonoTime now = mono_.Now();
  if (SaturatingSub(mono_.SinceBoot() - now, latest_->asleep) > kMaxSleep)
    return Refuse(request, Refusal::NotDue, "the machine slept since the frame");
  const MonoTime lag = SaturatingSub(due, latest_->end);
  const MonoTime late = SaturatingSub(now, due);
  if (lag < kEarliestDue || lag > kLatestDue || late < MonoTime{} ||
      late >= std::chrono::seconds(1))
    return Refuse(request, Refusal::NotDue);
  latestSet_ = true;  // one set per frame, whatever the clock makes of it
  // Only a set taken holds the clock: a request refused, junk or not, leaves it free.
  holder_ = client;
  holderPid_ = peer.pid;
  holderUid_ = peer.uid;
  Reply reply;
  reply.sequence = request.sequence;
  try {
    // The PC's offset is read before the set takes it away: the set's line says it.
    if (record_) record_->Lag({latest_->time, {latest_->end, latest_->end}}, due, true);
    const SetResult result = clock_.SetLocalTimeOfDay(latest_->time, due);
    if (record_) record_->Set(result, latest_->time, clock_.Steps(), due);
    reply.setKind = result.kind;
    reply.text = result.reason;
  } catch (const std::exception& e) {
    reply.status = Status::Failed;
    reply.text = e.what();
  }
  if (reply.status == Status::Ok && reply.setKind == SetResult::Kind::Set) {
    ++sets_;
    lastSet_ = now;
    lastRefusal_.clear();
  } else {
    ++refused_;
    lastRefusal_ = reply.text;
  }
  return reply;
}

std::string AccessServer::StatusText() const {
  const MonoTime now = mono_.Now();
  const auto ms = [](MonoTime t) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
  };
  std::string text = "frames=" + std::to_string(frames_) + "\n";
  if (latest_)
    text += "last=" + TimeOfDayText(latest_->time) + "\nlast_age_ms=" + ms(now - latest_->end) +
            "\nsettable=" + (latest_->settable ? "1" : "0") + "\n";
  text += "sets=" + std::to_string(sets_) + "\nrefused=" + std::to_string(refused_) + "\n";
  if (lastSet_) text += "last_set_ago_ms=" + ms(now - *lastSet_) + "\n";
  if (holder_)
    text += "holder_pid=" + std::to_string(holderPid_) +
            "\nholder_uid=" + std::to_string(holderUid_) + "\n";
  // Last, so that the fixed fields always fit.
  if (!lastRefusal_.empty()) text += "last_refusal=" + lastRefusal_.substr(0, 80) + "\n";
  return text;
}

void AccessServer::Gone(int client) {
  if (holder_ == client) holder_.reset();
}

}  // namespace zr806::access
