// libFuzzer target: the access service's request parser, and its rules for a set
// against the board's true time. Built by tools/fuzz.sh.
//
// Input: the first byte picks the simulated board (bit 0: the one that waits);
// then records of 13 bytes: a time step (two bytes, 10 us units), then a request
// as a member could send it (op, sequence and the set's fields, parsed by the
// service's own parser; a due with its top bit clear is taken relative to the
// latest frame's end, in us, so the due window can be met). The service's own
// reader runs the simulated board in simulated time throughout. Oracle: a set
// that is taken names a second no further from the board's true time at its due
// instant than the offset's range, and a poll, allow.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "access/access_server.h"
#include "access/board_reader.h"
#include "backends/sim/sim_board.h"
#include "fakes/fakes.h"
#include "protocol/protocol.h"

namespace {

using namespace zr806;
using namespace std::chrono_literals;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fake::SimulatedLoop loop;
  const MonoTime t0 = loop.clock.Now();
  const auto boardAt = [&](MonoTime mono) { return 23h + 59min + 58s + (mono - t0); };
  SimBoard board([&] { return boardAt(loop.clock.Now()); }, {(data[0] & 1) != 0, std::nullopt});
  ScheduledTimer polling(loop.scheduler, 1, true);
  ScheduledTimer lag(loop.scheduler, 650, false);
  fake::CollectingNotices notices;
  fake::RecordingClock clock;
  access::AccessServer server(clock, loop.clock);
  std::optional<ServedFrame> last;
  access::BoardReader reader(board, polling, lag, loop.clock, notices, {},
                             [&](const ServedFrame& f) {
                               last = f;
                               server.Served(f);
                             });
  reader.Start();
  for (std::size_t at = 1; at + 13 <= size; at += 13) {
    const std::uint8_t* r = data + at;
    loop.RunFor(std::chrono::microseconds(10 * (r[0] | r[1] << 8)));
    std::vector<std::uint8_t> message(r + 2, r + 13);
    message.resize(r[2] == 2 ? 17 : 5);
    auto request = access::ParseRequest(message);
    if (!request) continue;
    if (access::Encode(*request) != message) Violated("a parsed request does not encode back");
    if (request->op != access::Op::Set) continue;
    if (last && request->dueNs >= 0)
      request->dueNs = (last->end + std::chrono::microseconds(request->dueNs % 2'000'000)).count();
    const std::size_t before = clock.sets.size();
    const access::Reply reply = server.Set(1, {1000, 1}, *request);
    if (reply.status != access::Status::Ok) {
      if (clock.sets.size() != before) Violated("a refused set reached the clock");
      continue;
    }
    if (clock.sets.size() != before + 1) Violated("a taken set did not reach the clock once");
    const fake::ClockSet& set = clock.sets.back();
    const MonoTime truth = boardAt(set.due) % 24h;
    const MonoTime named = std::chrono::hours(set.tod.hours) +
                           std::chrono::minutes(set.tod.minutes) +
                           std::chrono::seconds(set.tod.seconds);
    MonoTime error = named - truth;
    if (error > 12h) error -= 24h;
    if (error < -12h) error += 24h;
    if (std::chrono::abs(error) > 252ms) Violated("a set further off than the offset allows");
  }
  return 0;
}
