/*
 * Checks the wire form of the access protocol by encoding requests, frames and replies to byte
 * vectors, parsing them back and comparing fields. Damaged or wrongly sized messages must parse to
 * nothing. No socket or server takes part, so a failure here points at the encoding itself.
 * Replies are encoded and parsed with the op they answer, so both sides have to pass the same one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/protocol.h"

namespace zr806::access {
namespace {

TEST(AccessProtocol, RequestsRoundTripAtTheirExactLengths) {
  Request set = RequestFor(Op::Set);
  set.sequence = 0x01020304;
  set.frame = 0xA0B0C0D0;
  // Negative and beyond 32 bits, with odd low digits, so a lost sign, a cut to 32 bits or rounding
  // would show.
  set.dueNs = -5'000'000'123;
  const auto bytes = Encode(set);
  ASSERT_EQ(bytes.size(), 17u);
  const auto back = ParseRequest(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->op, Op::Set);
  EXPECT_EQ(back->sequence, set.sequence);
  EXPECT_EQ(back->frame, set.frame);
  EXPECT_EQ(back->dueNs, set.dueNs);
  // Empty, and one byte short of the full 17.
  for (std::size_t cut : {std::size_t{0}, std::size_t{16}}) {
    std::vector<std::uint8_t> shorter(bytes.begin(), bytes.begin() + cut);
    EXPECT_FALSE(ParseRequest(shorter)) << cut;
  }
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(ParseRequest(longer));
  EXPECT_EQ(Encode(RequestFor(Op::Hello)).size(), 5u);
}

// A member can say hello, ask for a set of a frame and ask for the status,
// nothing else: no message names a register, so no field can be read, written or
// held by a client.
TEST(AccessProtocol, NoOtherRequestCanBeExpressed) {
  int parsed = 0;
  for (int op = 0; op < 256; ++op)
    for (std::size_t size = 1; size <= 20; ++size) {
      std::vector<std::uint8_t> m(size, 0);
      m[0] = static_cast<std::uint8_t>(op);
      if (const auto r = ParseRequest(m)) {
        ++parsed;
        EXPECT_TRUE((r->op == Op::Hello && size == 5) || (r->op == Op::Set && size == 17) ||
                    (r->op == Op::Status && size == 5));
      }
    }
  // Each op and size pair is tried once, so three hits mean that all three allowed forms parsed;
  // the check in the loop alone would also pass if none did.
  EXPECT_EQ(parsed, 3);
  // The status comes back as text, clipped to one message.
  Reply status;
  status.text = std::string(400, 'x');
  const auto bytes = Encode(status, Op::Status);
  EXPECT_EQ(bytes.size(), kMaxMessage);
  const auto back = ParseReply(bytes, Op::Status);
  ASSERT_TRUE(back);
  // Five bytes of the message go to what precedes the text; the rest is text, cut at its end.
  EXPECT_EQ(back->text, std::string(kMaxMessage - 5, 'x'));
}

TEST(AccessProtocol, FramesAndRepliesRoundTripAndLongTextsAreClipped) {
  const ServedFrame frame{{23, 59, 58}, MonoTime{-7}, 99, true};
  const auto bytes = Encode(frame);
  ASSERT_TRUE(IsFrame(bytes));
  const auto back = ParseFrame(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->time.hours, 23);
  EXPECT_EQ(back->time.seconds, 58);
  EXPECT_EQ(back->end, MonoTime{-7});
  EXPECT_EQ(back->sequence, 99u);
  EXPECT_TRUE(back->settable);
  EXPECT_FALSE(ReplySequence(bytes)) << "a frame answers no request";
  auto bad = bytes;
  // The length is still right, so this is refused for the byte's value alone.
  bad.back() = 2;
  EXPECT_FALSE(ParseFrame(bad));

  Reply refused;
  refused.status = Status::Refused;
  refused.sequence = 7;
  refused.refusal = Refusal::Busy;
  refused.holder = 4321;
  // Too long for one message: only the text may be cut, and the holder and refusal must come
  // through whole.
  refused.text = std::string(400, 'x');
  const auto r = Encode(refused, Op::Set);
  EXPECT_EQ(r.size(), kMaxMessage);
  const auto parsed = ParseReply(r, Op::Set);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->holder, 4321);
  EXPECT_EQ(parsed->refusal, Refusal::Busy);
  EXPECT_FALSE(IsFrame(r));

  Reply ok;
  ok.sequence = 8;
  ok.setKind = SetResult::Kind::NotSet;
  ok.text = "why";
  const auto o = ParseReply(Encode(ok, Op::Set), Op::Set);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->setKind, SetResult::Kind::NotSet);
  EXPECT_EQ(o->text, "why");
  EXPECT_TRUE(ParseReply(Encode(Reply{}, Op::Hello), Op::Hello));
}

}  // namespace
}  // namespace zr806::access
