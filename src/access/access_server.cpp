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
  if (!holder_) {
    if (!MayHold(peer))
      return Refuse(request, Refusal::NotAllowed,
                    "user " + std::to_string(peer.uid) + " is not among the service's clock_users");
    holder_ = client;
    holderPid_ = peer.pid;
  }
  if (!latest_ || !latest_->settable || latestSet_ || request.frame != latest_->sequence)
    return Refuse(request, Refusal::NoFrame);
  // The clock is set to the frame's time plus (now - due): the due instant where
  // the lag puts it after the frame's end, and the request inside that second, or
  // a member could place the clock further off than an offset does.
  const MonoTime due{request.dueNs};
  const MonoTime now = mono_.Now();
  const MonoTime lag = SaturatingSub(due, latest_->end);
  const MonoTime late = SaturatingSub(now, due);
  if (lag < kEarliestDue || lag > kLatestDue || late < MonoTime{} ||
      late >= std::chrono::seconds(1))
    return Refuse(request, Refusal::NotDue);
  latestSet_ = true;  // one set per frame, whatever the clock makes of it
  Reply reply;
  reply.sequence = request.sequence;
  try {
    const SetResult result = clock_.SetLocalTimeOfDay(latest_->time, due);
    reply.setKind = result.kind;
    reply.text = result.reason;
  } catch (const std::exception& e) {
    reply.status = Status::Failed;
    reply.text = e.what();
  }
  return reply;
}

void AccessServer::Gone(int client) {
  if (holder_ == client) holder_.reset();
}

}  // namespace zr806::access
