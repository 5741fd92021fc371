#include "protocol/protocol.h"

namespace zr806::access {
namespace {

constexpr std::size_t kHeader = 5;  // op or status, sequence

std::size_t RequestSize(Op op) {
  switch (op) {
    case Op::Open:
    case Op::Close:
      return kHeader;
    case Op::Read:
      return kHeader + 1;
    case Op::Write:
      return kHeader + 3;
    case Op::Set:
    case Op::Frame:
      return kHeader + 3 + 8;
  }
  return 0;
}

bool KnownOp(std::uint8_t byte) { return byte >= 1 && byte <= 6; }

class Writer {
 public:
  explicit Writer(std::uint8_t first) { bytes_.push_back(first); }
  Writer& U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Writer& Le(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& Text(const std::string& text) {
    const std::size_t room = kMaxMessage - bytes_.size();
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + std::min(room, text.size()));
    return *this;
  }
  std::vector<std::uint8_t> Done() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::uint64_t Le(std::span<const std::uint8_t> m, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(m[at + i]) << (8 * i);
  return v;
}

std::string TextFrom(std::span<const std::uint8_t> m, std::size_t at) {
  return std::string(m.begin() + static_cast<std::ptrdiff_t>(at), m.end());
}

}  // namespace

std::vector<std::uint8_t> Encode(const Request& r) {
  Writer w(static_cast<std::uint8_t>(r.op));
  w.Le(r.sequence, 4);
  switch (r.op) {
    case Op::Open:
    case Op::Close:
      break;
    case Op::Read:
      w.U8(r.reg);
      break;
    case Op::Write:
      w.U8(r.reg).Le(static_cast<std::uint16_t>(r.value), 2);
      break;
    case Op::Set:
    case Op::Frame:
      w.U8(static_cast<std::uint8_t>(r.tod.hours))
          .U8(static_cast<std::uint8_t>(r.tod.minutes))
          .U8(static_cast<std::uint8_t>(r.tod.seconds))
          .Le(static_cast<std::uint64_t>(r.dueNs), 8);
      break;
  }
  return w.Done();
}

std::vector<std::uint8_t> Encode(const Reply& r, Op to) {
  Writer w(static_cast<std::uint8_t>(r.status));
  w.Le(r.sequence, 4);
  switch (r.status) {
    case Status::Ok:
      if (to == Op::Read) w.U8(r.value);
      if (to == Op::Set) w.U8(static_cast<std::uint8_t>(r.setKind)).Text(r.text);
      break;
    case Status::Refused:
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

std::optional<Request> ParseRequest(std::span<const std::uint8_t> m) {
  if (m.empty() || !KnownOp(m[0])) return std::nullopt;
  Request r;
  r.op = static_cast<Op>(m[0]);
  if (m.size() != RequestSize(r.op)) return std::nullopt;
  r.sequence = static_cast<std::uint32_t>(Le(m, 1, 4));
  switch (r.op) {
    case Op::Open:
    case Op::Close:
      break;
    case Op::Read:
      r.reg = m[kHeader];
      break;
    case Op::Write:
      r.reg = m[kHeader];
      r.value = static_cast<std::int16_t>(Le(m, kHeader + 1, 2));
      break;
    case Op::Set:
    case Op::Frame:
      r.tod = {m[kHeader], m[kHeader + 1], m[kHeader + 2]};
      r.dueNs = static_cast<std::int64_t>(Le(m, kHeader + 3, 8));
      break;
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
      if (to == Op::Read) {
        if (m.size() != kHeader + 1) return std::nullopt;
        r.value = m[kHeader];
      } else if (to == Op::Set) {
        if (m.size() < kHeader + 1 || m[kHeader] > 2) return std::nullopt;
        r.setKind = static_cast<SetResult::Kind>(m[kHeader]);
        r.text = TextFrom(m, kHeader + 1);
      } else if (m.size() != kHeader) {
        return std::nullopt;
      }
      break;
    case Status::Refused:
      if (m.size() < kHeader + 5 || m[kHeader] < 1 || m[kHeader] > 8) return std::nullopt;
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

std::optional<std::uint32_t> ReplySequence(std::span<const std::uint8_t> m) {
  if (m.size() < kHeader) return std::nullopt;
  return static_cast<std::uint32_t>(Le(m, 1, 4));
}

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::NotAllowed:
      return "not allowed: only root and members of the service's group may use the board";
    case Refusal::Busy:
      return "the board is held by another client";
    case Refusal::NotOpen:
      return "the board is not open for this client";
    case Refusal::NoSuchRegister:
      return "the board has only registers 0 and 1";
    case Refusal::NotWritable:
      return "only register 0 is written, and only with 0 or 128";
    case Refusal::NoFrame:
      return "no frame has been relayed to set the clock from";
    case Refusal::WrongTime:
      return "the time is not the relayed frame's plus one second";
    case Refusal::NotDue:
      return "the set is not due, or came, more than a second after the relayed frame's end";
  }
  return "refused";
}

}  // namespace zr806::access
