// libFuzzer target: the access service's request parser, and the service's
// handling of whatever it lets through. Built by tools/fuzz.sh.
//
// Input: a run of messages, each a length byte and that many bytes. A parsed
// request must encode back to exactly its bytes; every parsed request then goes
// to the service, on a board whose registers the input also sets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "access/access_server.h"
#include "access/protocol.h"
#include "fakes/fakes.h"

namespace {

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zr806;
  fake::ManualClock mono;
  fake::ScriptedBoard board;
  fake::RecordingClock clock;
  access::AccessServer server(board, clock, mono);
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
    // The register contents and the time step come from the request's own bytes.
    board.reg[0] = message[0] & 0x83;
    board.reg[1] = message.size() > 5 ? message[5] : 0;
    mono.Advance(std::chrono::milliseconds(request->sequence & 0x3ff));
    const std::size_t sets = clock.sets.size();
    const access::Reply reply = server.Handle(static_cast<int>(request->sequence >> 30), 1, *request);
    if (clock.sets.size() != sets && (request->op != access::Op::Set ||
                                      reply.status != access::Status::Ok))
      Violated("the clock was set by something other than an accepted set");
    if (!access::ParseReply(access::Encode(reply, request->op), request->op))
      Violated("the service's reply does not parse");
  }
  return 0;
}
