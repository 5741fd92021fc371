// libFuzzer target: the access service's request parser, and the service's
// handling of whatever it lets through. Built by tools/fuzz.sh.
//
// Input: a run of messages, each a length byte and that many bytes. A parsed
// request must encode back to exactly its bytes; every parsed request then goes
// to the service, on a board the request's sequence number plays: its first byte
// is the time step (4 ms units), the second the status register, the third the
// data register, the top two bits the client. The board's status changes only
// where the owner's status read sees it or its write moves the board: it does not
// change under the owner between a status read and a data read. A set or frame
// request whose due instant has its top bit set is due that many milliseconds
// (low ten bits) before now, so the due window can be met.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>

#include "access/access_server.h"
#include "board/handshake.h"
#include "fakes/fakes.h"
#include "platform/board_registers.h"
#include "protocol/protocol.h"

namespace {

using namespace zr806;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

// What the board showed, field by field, in the frame the service follows.
// Frames end here only where the service's follower certainly ends one too (the
// seconds field alone was ready since the last status without data ready, and
// now is not), so the last two frames seen here hold the follower's last one.
class Shown {
 public:
  void Status(std::int32_t status) {
    if (status & 0x80) {
      onlySeconds_ = (run_ == 0 || onlySeconds_) && (status & 3) == 0;
      ++run_;
      return;
    }
    if (run_ > 0 && onlySeconds_) {
      previous_ = current_;
      current_ = {};
    }
    run_ = 0;
  }
  // The follower started afresh: its next frame begins with a rising edge.
  void Reset() { run_ = 0; }
  void Data(std::int32_t status, std::int32_t data) {
    if (!(status & 0x80) || (status & 3) == 3) return;
    try {
      current_[static_cast<std::size_t>(status & 3)].set(
          static_cast<std::size_t>(BcdValue(static_cast<std::int16_t>(data & 0x7f))));
    } catch (const std::exception&) {
    }
  }
  // `next` is the board's time plus one second, carried as the handshake carries.
  bool Gives(TimeOfDay next) const {
    int h = next.hours, m = next.minutes, s = next.seconds - 1;
    if (next.seconds == 0) {
      s = 59;
      m = next.minutes - 1;
      if (next.minutes == 0) {
        m = 59;
        h = next.hours == 0 ? 23 : next.hours - 1;
      }
    }
    return Was(board::kHours, h) && Was(board::kMinutes, m) && Was(board::kSeconds, s);
  }

 private:
  bool Was(int field, int value) const {
    if (value < 0 || value >= 80) return false;
    const auto f = static_cast<std::size_t>(field);
    const auto v = static_cast<std::size_t>(value);
    return previous_[f].test(v) || current_[f].test(v);
  }
  using Fields = std::array<std::bitset<80>, 3>;
  Fields previous_{}, current_{};
  int run_ = 0;
  bool onlySeconds_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using access::Op;
  using access::Status;
  fake::ManualClock mono;
  fake::ScriptedBoard board;
  fake::RecordingClock clock;
  access::AccessServer server(board, clock, mono);
  Shown shown;
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    const std::size_t n = std::min<std::size_t>(rest[0], rest.size() - 1);
    const auto message = rest.subspan(1, n);
    rest = rest.subspan(1 + n);
    const auto request = access::ParseRequest(message);
    if (!request) continue;
    const auto again = access::Encode(*request);
    if (again.size() != message.size() || !std::equal(again.begin(), again.end(), message.begin()))
      Violated("a parsed request does not encode back to its bytes");

    const std::uint32_t q = request->sequence;
    const std::int32_t status = static_cast<std::int32_t>(q >> 8 & 0x83);
    const int client = static_cast<int>(q >> 30);
    const bool wasOwner = server.owner() == client;
    // Only the owner's status reads reach the board to see it change.
    const bool statusRead = request->op == Op::Read && request->reg == 0;
    if (statusRead && wasOwner) board.reg[0] = status;
    board.reg[1] = static_cast<std::int32_t>(q >> 16 & 0xff);
    mono.Advance(std::chrono::milliseconds(4 * (q & 0xff)));
    access::Request handled = *request;
    if (handled.dueNs < 0)
      handled.dueNs = (mono.Now() -
                       std::chrono::milliseconds(static_cast<std::uint64_t>(handled.dueNs) & 0x3ff))
                          .count();

    const std::size_t sets = clock.sets.size();
    const access::Reply reply = server.Handle(client, 1, handled);
    const bool ok = reply.status == Status::Ok;

    if (clock.sets.size() != sets && (request->op != Op::Set || !ok))
      Violated("the clock was set by something other than an accepted set");
    if (!access::ParseReply(access::Encode(reply, request->op), request->op))
      Violated("the service's reply does not parse");
    if (ok && (request->op == Op::Set || request->op == Op::Frame) && !shown.Gives(request->tod))
      Violated("a set's time is not the fields the board showed in its frame, plus one second");

    if (ok && statusRead) shown.Status(status);
    if (ok && request->op == Op::Read && request->reg == 1) shown.Data(board.reg[0], board.reg[1]);
    if (ok && request->op == Op::Open && !wasOwner) shown.Reset();
    if (ok && request->op == Op::Write) board.reg[0] = status;  // the board moves on
  }
  return 0;
}
