// A client of the access service written from its protocol alone: it says hello,
// takes two frames, and then asks for sets as a member could: one for the frame
// before, one due too soon after the frame's end, both of which must be refused,
// then the right one, which must be taken.
// Usage: zr806_access_probe SOCKET   (status 0 when the service answered so)
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "protocol/protocol.h"

namespace {

using namespace zr806;
using namespace zr806::access;
using namespace std::chrono_literals;

int fd = -1;
std::uint32_t requests = 0;
std::optional<ServedFrame> last;

// The next message, frames kept as they come; nothing after 3 s.
std::optional<std::vector<std::uint8_t>> Next() {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 3000) <= 0) return std::nullopt;
  std::vector<std::uint8_t> m(kMaxMessage + 1);
  const ssize_t n = recv(fd, m.data(), m.size(), 0);
  if (n <= 0) return std::nullopt;
  m.resize(static_cast<std::size_t>(n));
  if (IsFrame(m)) last = ParseFrame(m);
  return m;
}

std::optional<Reply> Ask(Request r) {
  r.sequence = ++requests;
  const auto bytes = Encode(r);
  if (send(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
  while (auto m = Next())
    if (!IsFrame(*m) && ReplySequence(*m) == r.sequence) return ParseReply(*m, r.op);
  return std::nullopt;
}

std::string Told(const std::optional<Reply>& r) {
  if (!r) return "no answer";
  if (r->status == Status::Ok) return "taken";
  return "refused: " + r->text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
    return 2;
  }
  // A service started by its first connection may take a while to answer it.
  for (int tries = 0; fd < 0; ++tries) {
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[1]);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    close(fd);
    fd = -1;
    if (tries == 20) {
      std::printf("connect failed: %s\n", std::strerror(errno));
      return 1;
    }
    const timespec wait{0, 500'000'000};
    nanosleep(&wait, nullptr);
  }
  const auto hello = Ask(RequestFor(Op::Hello));
  if (!hello || hello->status != Status::Ok) {
    std::printf("hello: %s\n", Told(hello).c_str());
    return 1;
  }
  // Two settable frames, then the second's set, as the panel's lag would place it.
  int frames = 0;
  while (frames < 2) {
    const auto m = Next();
    if (!m) {
      std::printf("no frame within 3 s\n");
      return 1;
    }
    if (IsFrame(*m) && last && last->settable) ++frames;
  }
  const ServedFrame frame = *last;
  const MonoTime due = frame.end + 650ms;
  const timespec at{static_cast<time_t>(due.count() / 1'000'000'000),
                    static_cast<long>(due.count() % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  Request set = RequestFor(Op::Set);
  set.frame = frame.sequence - 1;
  set.dueNs = due.count();
  const auto earlier = Ask(set);
  std::printf("set of the frame before: %s\n", Told(earlier).c_str());
  set.frame = frame.sequence;
  set.dueNs = (frame.end + 100ms).count();
  const auto soon = Ask(set);
  std::printf("set due 100 ms after the end: %s\n", Told(soon).c_str());
  set.dueNs = due.count();
  const auto right = Ask(set);
  std::printf("set of %s: %s\n", TimeOfDayText(frame.time).c_str(), Told(right).c_str());
  close(fd);
  const bool ok = earlier && earlier->status == Status::Refused && soon &&
                  soon->status == Status::Refused && right && right->status == Status::Ok;
  return ok ? 0 : 1;
}
