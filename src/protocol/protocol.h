#pragma once
// The access service's messages: one per SOCK_SEQPACKET message, little-endian,
// fixed layouts checked to the byte. Standard C++ only.
//
// The service reads the board itself and pushes every frame it completes to each
// connected member; a member asks only for a set of one of those frames.
//
// Request: op (1 byte), sequence (4), then by op:
//   Hello:  nothing (the first request; frames come from then on)
//   Set:    frame sequence (4), due (8, signed: CLOCK_MONOTONIC ns)
//   Status: nothing (hello not needed: a status asker takes no frames)
// Reply: status (1), the request's sequence (4), then by status:
//   Ok:       set kind (1) and reason text (Set); the status as text (Status):
//             "key=value" lines
//   Refused:  refusal (1), holder pid (4, Busy only, else 0), reason text
//   Failed:   the clock's failure text
// Frame: kFrameMessage (1), frame sequence (4), hours, minutes, seconds (1 each),
//   end (8, signed: CLOCK_MONOTONIC ns), settable (1: 0 or 1)
// A text is the rest of the message; no message is longer than kMaxMessage.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/frame_source.h"
#include "platform/system_clock.h"

namespace zr806::access {

inline constexpr std::size_t kMaxMessage = 256;
inline constexpr std::uint8_t kFrameMessage = 16;

enum class Op : std::uint8_t { Hello = 1, Set = 2, Status = 3 };

struct Request {
  Op op = Op::Hello;
  std::uint32_t sequence = 0;
  std::uint32_t frame = 0;  // Set: the frame's sequence
  std::int64_t dueNs = 0;   // Set: the monotonic instant its second began
};

inline Request RequestFor(Op op) {
  Request r;
  r.op = op;
  return r;
}

// Why an allowed request was not carried out. The connection stays.
enum class Refusal : std::uint8_t {
  NotAllowed = 1,  // the peer may not use the service, or may not hold the clock
  Busy = 2,        // another member holds the clock (pid in the reply)
  NoFrame = 3,     // not the service's latest settable frame, or it was set already
  NotDue = 4,      // due too far from the frame's end, or asked outside its second
};

enum class Status : std::uint8_t { Ok = 0, Refused = 1, Failed = 2 };

struct Reply {
  Status status = Status::Ok;
  std::uint32_t sequence = 0;
  SetResult::Kind setKind = SetResult::Kind::Set;  // Ok to a Set
  Refusal refusal = Refusal::NotAllowed;           // Refused
  std::int32_t holder = 0;                         // Refused Busy: the holding process
  std::string text;                                // set reason, refusal or failure text
};

std::vector<std::uint8_t> Encode(const Request& request);
std::vector<std::uint8_t> Encode(const Reply& reply, Op to);
std::vector<std::uint8_t> Encode(const ServedFrame& frame);

// Nothing for a message that is not exactly one request: an unknown op, or a
// length other than that op's. The service drops a client that sends one.
std::optional<Request> ParseRequest(std::span<const std::uint8_t> message);
// `to` is the op of the request it answers, which fixes an Ok reply's layout.
std::optional<Reply> ParseReply(std::span<const std::uint8_t> message, Op to);
// Nothing for a message that is not exactly one frame (a reply, or malformed).
std::optional<ServedFrame> ParseFrame(std::span<const std::uint8_t> message);
bool IsFrame(std::span<const std::uint8_t> message);

// The sequence a reply answers; nothing when it is too short to carry one.
std::optional<std::uint32_t> ReplySequence(std::span<const std::uint8_t> message);

// The words for a refusal, without the details a reply's text adds.
const char* RefusalText(Refusal refusal);

}  // namespace zr806::access
