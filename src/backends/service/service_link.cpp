/*
 * Keeps one connection to the access service, takes time frames from it and asks it to set the
 * clock. Opening marks the link as wanted and connects; a periodic tick reconnects after a loss,
 * and the read handler drains whatever has arrived. Each connection starts with a hello, and the
 * replies that do not match it are taken as answers to set requests, in order, against a count of
 * those outstanding. The event loop waits on one epoll descriptor that stays the same across
 * reconnects. The clock class at the end names the last frame to the service instead of sending a
 * time.
 */
#include "backends/service/service_link.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/failure.h"
#include "posix/unix_address.h"

namespace zr806 {
namespace {

using access::Op;
using access::Refusal;
using access::Reply;
using access::Request;
using access::Status;

constexpr const char* kJoinGroup =
    "ask the administrator to add you (usermod -aG zr806 $USER), then log in again. See "
    "zr806-access(8).";

// A connect refused for a full queue is tried again this often, for about 50 ms.
constexpr MonoTime kFullPause = std::chrono::milliseconds(5);
constexpr int kFullTries = 10;

bool SameTime(TimeOfDay a, TimeOfDay b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds;
}

}  // namespace

ServiceLink::ServiceLink(std::string socketPath, const MonotonicClock& mono, Notices& notices)
    : path_(std::move(socketPath)), mono_(mono), notices_(notices) {
  // One descriptor for the loop to wait on, whatever connection is behind it.
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

ServiceLink::~ServiceLink() {
  if (fd_ >= 0) close(fd_);
  close(epoll_);
}

// Never returns, and callers rely on that. The latch tells the user once, so a retry that keeps
// failing throws each time but adds no further notice until a frame clears it.
void ServiceLink::Fail(const std::string& message) {
  unreachable_.Tell(notices_, message, Severity::Error);
  throw Failure(message);
}

// Also works with no connection: the count is then zero and the descriptor is skipped. wanted_ is
// left alone, so Tick reconnects unless Close cleared it.
void ServiceLink::Disconnect() {
  // The service answers a connection's sets in order; those still unanswered get
  // no answer on another connection.
  for (; awaiting_ > 0; --awaiting_)
    if (onAnswer_)
      onAnswer_({SetResult::Kind::NotSet, "the access service was lost before it answered"});
  if (fd_ >= 0) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd_, nullptr);
    close(fd_);
  }
  fd_ = -1;
  welcomed_ = false;
  hello_.reset();
  // Without a last frame SetLocalTimeOfDay turns requests down until the new connection has
  // delivered one.
  last_.reset();
  heldBy_.reset();
}

// Unlike Fail this returns normally, so a caller has to stop using the connection itself; fd_ is
// already -1 by then.
void ServiceLink::Lost(const std::string& why) {
  Disconnect();
  unreachable_.Tell(notices_,
                    "lost the access service at " + path_ + " (" + why +
                        "); zr806 reconnects by itself every second",
                    Severity::Error);
}

void ServiceLink::Connect() {
  // Noted before anything can fail, so that failed tries are spaced by kRetry too.
  lastTry_ = mono_.Now();
  const auto unixAddress = UnixAddress(path_);
  if (!unixAddress) Fail("the access service's socket path " + path_ + " is too long");
  const sockaddr_un& address = *unixAddress;
  int fd = -1;
  // A full queue of connections is the service busy (or one user flooding it),
  // not gone: it accepts all that wait each time it wakes, so try again shortly.
  for (int tries = 0;; ++tries) {
    // SOCK_SEQPACKET keeps message boundaries: one send arrives as one recv, and no length framing
    // is needed.
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) Fail(std::string("no socket: ") + std::strerror(errno));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    // Saved before close, which may change errno.
    const int error = errno;
    close(fd);
    // Tries 0 to 9 each pause 5 ms, which blocks the caller for about 50 ms in all; the eleventh
    // refusal falls through to the messages below.
    if (error == EAGAIN && tries < kFullTries) {
      const timespec pause{0, std::chrono::nanoseconds(kFullPause).count()};
      nanosleep(&pause, nullptr);
      continue;
    }
    const std::string what = path_ + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM)
      Fail(what + ": only root and members of group zr806 may use the board; " + kJoinGroup);
    if (error == EAGAIN)
      Fail(what +
           ": the access service's queue of connections stayed full (another user "
           "may be flooding it); zr806 retries every second.");
    Fail(what +
         ": the access service is not running; start it with \"systemctl enable --now "
         "zr806-access.socket\". zr806 retries every second.");
  }
  fd_ = fd;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &event);
  Request hello = access::RequestFor(Op::Hello);
  hello.sequence = ++requests_;
  const auto message = access::Encode(hello);
  if (send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size())) {
    const std::string why = std::strerror(errno);
    // Dropped before Fail throws, so that fd_ is -1 and a later Tick tries again.
    Disconnect();
    Fail("the access service at " + path_ + " takes no hello (" + why + ")");
  }
  // From here a reply with this sequence is read as the answer to the hello, until one arrives or
  // the connection ends.
  hello_ = hello.sequence;
}

void ServiceLink::Open() {
  // Set before connecting: if Connect throws, the link is still wanted and Tick keeps trying.
  wanted_ = true;
  if (fd_ < 0) Connect();
}

void ServiceLink::Close() {
  wanted_ = false;
  Disconnect();
}

void ServiceLink::Tick() {
  if (!wanted_ || fd_ >= 0) return;
  // Measured from the start of the last try, not from the loss: a connection made at 10 s and lost
  // at 60 s is retried at the next tick, given the one-second interval the notices name.
  if (lastTry_ && mono_.Now() - *lastTry_ < kRetry) return;
  try {
    Connect();
  } catch (const Failure&) {
    // Told once; tried again at a later tick.
  }
}

void ServiceLink::Readable() {
  // fd_ is tested again on each round because a callback run below may close the link.
  while (fd_ >= 0) {
    // MSG_TRUNC makes recv return the message's full length even when it did not fit, so the size
    // check below rejects an oversized message before a span of that length is built over the
    // buffer.
    std::uint8_t buffer[access::kMaxMessage + 1];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) return Lost(std::strerror(errno));
    if (n == 0) return Lost("it closed the connection");
    if (static_cast<std::size_t>(n) > access::kMaxMessage)
      return Lost("it sent an oversized message");
    const std::span<const std::uint8_t> message{buffer, static_cast<std::size_t>(n)};
    if (access::IsFrame(message)) {
      const auto frame = access::ParseFrame(message);
      if (!frame) return Lost("it sent a malformed frame");
      // Asked before Clear resets the latch, so the recovery line appears only after a failure was
      // told.
      if (unreachable_.told())
        notices_.Tell("the time comes from the access service again", Severity::Info);
      unreachable_.Clear();
      // Stored before the callback, so a handler that sets the clock from this frame finds its
      // time and sequence in last().
      last_ = frame;
      if (onFrame_) onFrame_(*frame);
      continue;
    }
    const bool toHello = hello_ && access::ReplySequence(message) == hello_;
    const auto reply = access::ParseReply(message, toHello ? Op::Hello : Op::Set);
    if (!reply) return Lost("it sent a malformed reply");
    if (toHello) {
      hello_.reset();
      if (reply->status != Status::Ok) {
        // wanted_ stays set, so Tick connects again later, and the latch keeps repeated refusals
        // to one notice.
        Disconnect();
        unreachable_.Tell(
            notices_,
            "the access service at " + path_ + " refuses: " + reply->text + "; " + kJoinGroup,
            Severity::Error);
        return;
      }
      welcomed_ = true;
      continue;
    }
    Answered(*reply);
  }
}

void ServiceLink::Answered(const Reply& reply) {
  // Both parts are needed: an Ok reply whose kind is not Set goes on to the refusal branch at the
  // end.
  const bool made = reply.status == Status::Ok && reply.setKind == SetResult::Kind::Set;
  const bool busy = reply.status == Status::Refused && reply.refusal == Refusal::Busy;
  if (awaiting_ > 0) {
    --awaiting_;
    if (onAnswer_)
      onAnswer_(busy                         ? SetResult{SetResult::Kind::NotSet, reply.text}
                : reply.status == Status::Ok ? SetResult{reply.setKind, reply.text}
                                             : SetResult{SetResult::Kind::Refused, reply.text});
  }
  if (made) {
    // Clearing both latches lets the next refusal or busy spell be told anew.
    refused_.Clear();
    busy_.Clear();
    heldBy_.reset();
    refusal_.clear();
    return;
  }
  // Another member keeping the clock is the clock kept: worth a line, no alarm.
  if (busy) {
    heldBy_ = reply.holder;
    // A real refusal after a busy spell is news again, while busy_ stays latched until a set
    // succeeds.
    refused_.Clear();
    busy_.Tell(notices_,
               "the access service did not set the clock: " + reply.text +
                   " (another zr806?); this one sets the clock when that one ends",
               Severity::Info);
    return;
  }
  heldBy_.reset();
  refusal_ = reply.text;
  refused_.Tell(notices_, "the access service did not set the clock: " + reply.text,
                Severity::Error);
}

// True means only that the request was sent; the outcome reaches onAnswer_ through Answered, or
// through Disconnect if the link goes first.
bool ServiceLink::AskSet(std::uint32_t sequence, MonoTime due) {
  if (fd_ < 0) return false;
  Request set = access::RequestFor(Op::Set);
  set.sequence = ++requests_;
  set.frame = sequence;
  set.dueNs = due.count();
  const auto message = access::Encode(set);
  const ssize_t sent = send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == static_cast<ssize_t>(message.size())) {
    ++awaiting_;
    return true;
  }
  // A full send buffer costs only this request. Other errors end the connection, which also
  // answers the sets still waiting.
  if (errno != EAGAIN && errno != EWOULDBLOCK) Lost(std::strerror(errno));
  return false;
}

std::int32_t ServiceBoard::ReadRegister(std::int32_t) {
  throw Failure("the access service reads the board itself");
}

void ServiceBoard::WriteRegister(std::int32_t, std::int16_t) {
  throw Failure("the access service reads the board itself");
}

// The request carries the frame's sequence, not the time, so the time must match the last frame.
// If frame 7 gave 12:00:05, asking for 12:00:05 sends 7, while 12:00:04 returns NotSet and sends
// nothing.
SetResult ServiceClock::SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) {
  const auto& last = link_->last();
  if (!last || !SameTime(last->time, tod))
    return {SetResult::Kind::NotSet, "no frame of the access service gives that time"};
  if (!link_->AskSet(last->sequence, due))
    return {SetResult::Kind::NotSet, "the access service is not reached"};
  // What the service made of it comes with the next messages.
  return {SetResult::Kind::Set, ""};
}

}  // namespace zr806
