/*
 * Turns requests, replies and clock frames into byte messages and back. Each message starts with
 * one byte (op, status or frame mark) and a 4-byte sequence, and numbers go low byte first
 * whatever the host. Writer lays the fields out and the parsers read them at matching offsets, so
 * an Encode and its parser must change together. A parser returns nothing when a length or a
 * checked code does not fit. A reply does not name the op it answers, so both its encoder and its
 * parser are told.
 */
#include "protocol/protocol.h"

#include <algorithm>

namespace zr806::access {
namespace {

constexpr std::size_t kHeader = 5;  // op or status, sequence
// The header, three time bytes, the end instant and the settable flag: 5 + 3 + 8 + 1 = 17 bytes.
constexpr std::size_t kFrameSize = kHeader + 3 + 8 + 1;

// A Set adds the frame number and the due instant, 5 + 4 + 8 = 17 bytes; other ops are the bare
// header.
std::size_t RequestSize(Op op) { return op == Op::Set ? kHeader + 4 + 8 : kHeader; }

// Guards the cast to Op in ParseRequest, so the range must follow the enum.
bool KnownOp(std::uint8_t byte) { return byte >= 1 && byte <= 3; }

class Writer {
 public:
  explicit Writer(std::uint8_t first) { bytes_.push_back(first); }
  Writer& U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // Low byte first: 0x01020304 in 4 bytes goes out as 04 03 02 01.
  Writer& Le(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Cuts the text to the room left, by bytes. No length is written, so a text must be the last
  // field: its reader takes everything up to the end.
  Writer& Text(const std::string& text) {
    const std::size_t room = kMaxMessage - bytes_.size();
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + std::min(room, text.size()));
    return *this;
  }
  std::vector<std::uint8_t> Done() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The caller has checked that the bytes are there. Each is widened before the shift, since a plain
// int could not take the upper bytes of an 8-byte value.
std::uint64_t Le(std::span<const std::uint8_t> m, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(m[at + i]) << (8 * i);
  return v;
}

std::string TextFrom(std::span<const std::uint8_t> m, std::size_t at) {
  return std::string(m.begin() + static_cast<std::ptrdiff_t>(at), m.end());
}

// A field as one byte: what the handshake shows is two digits.
std::uint8_t FieldByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::vector<std::uint8_t> Encode(const Request& r) {
  Writer w(static_cast<std::uint8_t>(r.op));
  w.Le(r.sequence, 4);
  if (r.op == Op::Set) w.Le(r.frame, 4).Le(static_cast<std::uint64_t>(r.dueNs), 8);
  return w.Done();
}

std::vector<std::uint8_t> Encode(const Reply& r, Op to) {
  Writer w(static_cast<std::uint8_t>(r.status));
  w.Le(r.sequence, 4);
  switch (r.status) {
    case Status::Ok:
      if (to == Op::Set) w.U8(static_cast<std::uint8_t>(r.setKind)).Text(r.text);
      if (to == Op::Status) w.Text(r.text);
      break;
    case Status::Refused:
      // The holder's four bytes are written for every refusal, as 0 unless Busy, so that the text
      // always starts at byte 10.
      w.U8(static_cast<std::uint8_t>(r.refusal))
          .Le(static_cast<std::uint32_t>(r.refusal == Refusal::Busy ? r.holder : 0), 4)
          .Text(r.text);
      break;
    case Status::Failed:
      w.Text(r.text);
      break;
  }
  return w.Done();
}

std::vector<std::uint8_t> Encode(const ServedFrame& f) {
  Writer w(kFrameMessage);
  w.Le(f.sequence, 4)
      .U8(FieldByte(f.time.hours))
      .U8(FieldByte(f.time.minutes))
      .U8(FieldByte(f.time.seconds))
      .Le(static_cast<std::uint64_t>(f.end.count()), 8)
      .U8(f.settable ? 1 : 0);
  return w.Done();
}

std::optional<Request> ParseRequest(std::span<const std::uint8_t> m) {
  if (m.empty() || !KnownOp(m[0])) return std::nullopt;
  Request r;
  r.op = static_cast<Op>(m[0]);
  // The size must match exactly: a longer request is refused just as a short one is.
  if (m.size() != RequestSize(r.op)) return std::nullopt;
  r.sequence = static_cast<std::uint32_t>(Le(m, 1, 4));
  if (r.op == Op::Set) {
    r.frame = static_cast<std::uint32_t>(Le(m, kHeader, 4));
    r.dueNs = static_cast<std::int64_t>(Le(m, kHeader + 4, 8));
  }
  return r;
}

std::optional<Reply> ParseReply(std::span<const std::uint8_t> m, Op to) {
  if (m.size() < kHeader || m.size() > kMaxMessage || m[0] > 2) return std::nullopt;
  Reply r;
  r.status = static_cast<Status>(m[0]);
  r.sequence = static_cast<std::uint32_t>(Le(m, 1, 4));
  switch (r.status) {
    case Status::Ok:
      if (to == Op::Set) {
        // The outcome byte is required and must be a known kind; the text after it may be empty.
        if (m.size() < kHeader + 1 || m[kHeader] > 2) return std::nullopt;
        r.setKind = static_cast<SetResult::Kind>(m[kHeader]);
        r.text = TextFrom(m, kHeader + 1);
      } else if (to == Op::Status) {
        r.text = TextFrom(m, kHeader);
      } else if (m.size() != kHeader) {
        return std::nullopt;
      }
      break;
    case Status::Refused:
      // Refusal and holder need 10 bytes in all; a message of just that size has an empty text.
      if (m.size() < kHeader + 5 || m[kHeader] < 1 || m[kHeader] > 4) return std::nullopt;
      r.refusal = static_cast<Refusal>(m[kHeader]);
      r.holder = static_cast<std::int32_t>(Le(m, kHeader + 1, 4));
      r.text = TextFrom(m, kHeader + 5);
      break;
    case Status::Failed:
      r.text = TextFrom(m, kHeader);
      break;
  }
  return r;
}

bool IsFrame(std::span<const std::uint8_t> m) { return !m.empty() && m[0] == kFrameMessage; }

std::optional<ServedFrame> ParseFrame(std::span<const std::uint8_t> m) {
  if (m.size() != kFrameSize || m[0] != kFrameMessage || m[kFrameSize - 1] > 1) return std::nullopt;
  ServedFrame f;
  f.sequence = static_cast<std::uint32_t>(Le(m, 1, 4));
  f.time = {m[kHeader], m[kHeader + 1], m[kHeader + 2]};
  f.end = MonoTime{static_cast<std::int64_t>(Le(m, kHeader + 3, 8))};
  f.settable = m[kFrameSize - 1] == 1;
  return f;
}

// Needs no op, so a caller can first find the request a reply belongs to, and with it the op
// ParseReply asks for. Only the header's length is checked here.
std::optional<std::uint32_t> ReplySequence(std::span<const std::uint8_t> m) {
  if (m.size() < kHeader || IsFrame(m)) return std::nullopt;
  return static_cast<std::uint32_t>(Le(m, 1, 4));
}

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::NotAllowed:
      return "not allowed: only root and members of the service's group may use the board";
    case Refusal::Busy:
      return "the clock is held by another member";
    case Refusal::NoFrame:
      return "not the service's latest settable frame, or it was set already";
    case Refusal::NotDue:
      return "the set is not due where the lag after that frame's end puts it, or came outside "
             "its second";
  }
  // Reached only by a value outside the cases above.
  return "refused";
}

}  // namespace zr806::access
