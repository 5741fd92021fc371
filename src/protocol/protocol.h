#pragma once
// The access service's messages: one request or one reply per SOCK_SEQPACKET
// message, little-endian, fixed layouts checked to the byte. Standard C++ only.
//
// Request: op (1 byte), sequence (4), then by op:
//   Open, Close:  nothing
//   Read:         register (1)
//   Write:        register (1), value (2, signed)
//   Set, Frame:   hours, minutes, seconds (1 each), due (8, signed: CLOCK_MONOTONIC ns)
// Reply: status (1), the request's sequence (4), then by status:
//   Ok:       value (1, Read only) or set kind (1) and reason text (Set only)
//   Refused:  refusal (1), holder pid (4, Busy only, else 0), reason text
//   Failed:   the board's or clock's failure text
// A text is the rest of the message; no message is longer than kMaxMessage.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system_clock.h"

namespace zr806::access {

inline constexpr std::size_t kMaxMessage = 256;

// Set: the clock is to be set (every update period). Frame: the lag of a frame ran
// its course (every second), for a clock that takes every frame (chrony's feed).
enum class Op : std::uint8_t { Open = 1, Close = 2, Read = 3, Write = 4, Set = 5, Frame = 6 };

struct Request {
  Op op = Op::Open;
  std::uint32_t sequence = 0;
  std::uint8_t reg = 0;    // Read, Write
  std::int16_t value = 0;  // Write
  TimeOfDay tod;           // Set; fields 0 to 255 as sent
  std::int64_t dueNs = 0;  // Set: the monotonic instant the second began
};

inline Request RequestFor(Op op) {
  Request r;
  r.op = op;
  return r;
}

// Why an allowed request was not carried out. The connection stays.
enum class Refusal : std::uint8_t {
  NotAllowed = 1,      // the peer is neither root nor in the service's group
  Busy = 2,            // another client holds the board (pid in the reply)
  NotOpen = 3,         // a register or set request before Open
  NoSuchRegister = 4,  // only registers 0 and 1
  NotWritable = 5,     // only register 0 is written, and only with 0 or 128
  NoFrame = 6,         // a set with no relayed frame to follow
  WrongTime = 7,       // a set for a time other than the relayed frame's plus one second
  NotDue = 8,          // a set due, or coming, outside the second after the frame's end
};

enum class Status : std::uint8_t { Ok = 0, Refused = 1, Failed = 2 };

struct Reply {
  Status status = Status::Ok;
  std::uint32_t sequence = 0;
  std::uint8_t value = 0;                          // Ok to a Read
  SetResult::Kind setKind = SetResult::Kind::Set;  // Ok to a Set
  Refusal refusal = Refusal::NotAllowed;           // Refused
  std::int32_t holder = 0;                         // Refused Busy: the holding process
  std::string text;                                // set reason, refusal or failure text
};

std::vector<std::uint8_t> Encode(const Request& request);
std::vector<std::uint8_t> Encode(const Reply& reply, Op to);

// Nothing for a message that is not exactly one request: an unknown op, or a
// length other than that op's. The service drops a client that sends one.
std::optional<Request> ParseRequest(std::span<const std::uint8_t> message);
// `to` is the op of the request it answers, which fixes an Ok reply's layout.
std::optional<Reply> ParseReply(std::span<const std::uint8_t> message, Op to);

// The sequence a reply answers; nothing when it is too short to carry one.
std::optional<std::uint32_t> ReplySequence(std::span<const std::uint8_t> message);

// The words for a refusal, without the details a reply's text adds.
const char* RefusalText(Refusal refusal);

}  // namespace zr806::access
