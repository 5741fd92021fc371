#include "backends/service/service_link.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace zr806 {
namespace {

using access::Op;
using access::Refusal;
using access::Reply;
using access::Request;
using access::Status;

constexpr const char* kWaiting = "waiting for the access service";  // polled: no text built
constexpr const char* kNotOpen = "the board is not open";

constexpr const char* kJoinGroup =
    "ask the administrator to add you (usermod -aG zr806 $USER), then log in again. See "
    "zr806-access(8).";

}  // namespace

ServiceLink::ServiceLink(std::string socketPath, const MonotonicClock& mono, Notices& notices)
    : path_(std::move(socketPath)), mono_(mono), notices_(notices) {}

ServiceLink::~ServiceLink() {
  if (fd_ >= 0) close(fd_);
}

void ServiceLink::Fail(NoticeLatch& latch, const std::string& message) {
  // No board, no time: an error; a slow answer costs a poll or two.
  latch.Tell(notices_, "zr806: " + message, &latch == &slow_ ? Severity::Warning : Severity::Error);
  throw Failure(message);
}

void ServiceLink::Disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  state_ = State::Disconnected;
}

void ServiceLink::Lost(const std::string& why) {
  Disconnect();
  Fail(unreachable_, "lost the access service at " + path_ + " (" + why +
                         "); zr806 reconnects by itself every second");
}

void ServiceLink::Connect() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path)
    Fail(unreachable_, "the access service's socket path " + path_ + " is too long");
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Fail(unreachable_, std::string("no socket: ") + std::strerror(errno));
  SetDeadline(kDeadline);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    state_ = State::Connected;
    return;
  }
  const int error = errno;
  close(fd_);
  fd_ = -1;
  const std::string what = path_ + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM)
    Fail(unreachable_,
         what + ": only root and members of group zr806 may use the board; " + kJoinGroup);
  Fail(unreachable_, what +
                         ": the access service is not running; start it with \"systemctl enable "
                         "--now zr806-access.socket\". zr806 retries every second.");
}

void ServiceLink::SetDeadline(MonoTime deadline) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline).count();
  const timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Reply ServiceLink::Exchange(Request request) {
  request.sequence = ++sequence_;
  const auto message = access::Encode(request);
  if (send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size())) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      Fail(slow_, "the access service takes no more requests; is it stuck?");
    Lost(std::strerror(errno));
  }
  const MonoTime start = mono_.Now();
  for (;;) {
    std::uint8_t buffer[access::kMaxMessage + 1];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      Fail(slow_, "the access service did not answer in time; is it overloaded or stuck?");
    if (n < 0) Lost(std::strerror(errno));
    if (n == 0) Lost("it closed the connection");
    if (static_cast<std::size_t>(n) > access::kMaxMessage) Lost("it sent an oversized reply");
    const std::span<const std::uint8_t> message{buffer, static_cast<std::size_t>(n)};
    if (access::ReplySequence(message) != request.sequence) {
      // A reply to a request that ran out of time earlier.
      if (mono_.Now() - start > kDeadline)
        Fail(slow_, "the access service did not answer in time; is it overloaded or stuck?");
      continue;
    }
    const auto reply = access::ParseReply(message, request.op);
    if (!reply) Lost("it sent a malformed reply");
    if (reply->status == Status::Refused && reply->refusal == Refusal::NotAllowed) {
      Disconnect();
      Fail(unreachable_,
           "the access service at " + path_ + " refuses: " + reply->text + "; " + kJoinGroup);
    }
    return *reply;
  }
}

void ServiceLink::EnsureOpen() {
  if (state_ == State::Open) return;
  if (!wanted_) throw Failure(kNotOpen);
  const MonoTime now = mono_.Now();
  if (lastTry_ && now - *lastTry_ < kRetry) throw Failure(kWaiting);
  lastTry_ = now;
  if (state_ == State::Disconnected) Connect();
  SetDeadline(kOpenDeadline);
  const Reply reply = Exchange(access::RequestFor(Op::Open));
  if (fd_ >= 0) SetDeadline(kDeadline);
  if (reply.status == Status::Ok) {
    state_ = State::Open;
    slow_.Clear();
    if (unreachable_.told())
      notices_.Tell("zr806: the access service has the board again", Severity::Info);
    unreachable_.Clear();
    return;
  }
  if (reply.status == Status::Refused)
    Fail(unreachable_, reply.text +
                           " (another zr806?); this one takes the board when that process lets "
                           "go of it");
  Fail(boardFailed_, "the access service cannot open the board: " + reply.text);
}

void ServiceLink::Open() {
  wanted_ = true;
  lastTry_.reset();
  EnsureOpen();
}

void ServiceLink::Close() {
  wanted_ = false;
  if (fd_ < 0) return;
  const bool wasOpen = state_ == State::Open;
  try {
    if (wasOpen) Exchange(access::RequestFor(Op::Close));
  } catch (const Failure&) {
    // Closing the connection releases the board as well.
  }
  Disconnect();
}

Reply ServiceLink::Call(Request request) {
  EnsureOpen();
  Reply reply = Exchange(request);
  switch (reply.status) {
    case Status::Ok:
      boardFailed_.Clear();
      break;
    case Status::Refused:
      if (reply.refusal == Refusal::NotOpen || reply.refusal == Refusal::Busy) {
        state_ = State::Connected;  // someone else has it now: open again later
        Fail(unreachable_, reply.text);
      }
      if (request.op != Op::Set) throw Failure(reply.text);
      break;
    case Status::Failed:
      if (request.op != Op::Set) Fail(boardFailed_, "the access service reports: " + reply.text);
      break;
  }
  return reply;
}

std::int32_t ServiceBoard::ReadRegister(std::int32_t r) {
  if (r < 0 || r > 255) throw Failure("the board has no register " + std::to_string(r));
  access::Request request = access::RequestFor(Op::Read);
  request.reg = static_cast<std::uint8_t>(r);
  return link_->Call(request).value;
}

void ServiceBoard::WriteRegister(std::int32_t r, std::int16_t v) {
  if (r < 0 || r > 255) throw Failure("the board has no register " + std::to_string(r));
  access::Request request = access::RequestFor(Op::Write);
  request.reg = static_cast<std::uint8_t>(r);
  request.value = v;
  link_->Call(request);
}

SetResult ServiceClock::SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) {
  if (!IsTimeOfDay(tod))
    return {SetResult::Kind::NotSet, TimeOfDayText(tod) + " is not a time of day"};
  access::Request request = access::RequestFor(Op::Set);
  request.tod = tod;
  request.dueNs = due.count();
  try {
    const access::Reply reply = link_->Call(request);
    if (reply.status == Status::Ok) return {reply.setKind, reply.text};
    return {SetResult::Kind::Refused, "the access service: " + reply.text};
  } catch (const Failure& e) {
    // Not the system's refusal: the service was not reached (the user has been told).
    return {SetResult::Kind::NotSet, e.what()};
  }
}

}  // namespace zr806

namespace zr806 {

void ServiceClock::TakeFrame(const Frame& frame, MonoTime begins) {
  if (!IsTimeOfDay(frame.time) || !link_->open()) return;
  access::Request request = access::RequestFor(Op::Frame);
  request.tod = frame.time;
  request.dueNs = begins.count();
  try {
    link_->Call(request);
  } catch (const Failure&) {
  }
}

}  // namespace zr806
