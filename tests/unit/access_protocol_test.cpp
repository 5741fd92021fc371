#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/protocol.h"

namespace zr806::access {
namespace {

Request Make(Op op) {
  Request r = RequestFor(op);
  r.sequence = 0x01020304;
  r.reg = 1;
  r.value = -300;
  r.tod = {23, 59, 58};
  r.dueNs = -5'000'000'123;
  return r;
}

TEST(AccessProtocol, RequestsRoundTripAtTheirExactLengths) {
  const struct {
    Op op;
    std::size_t size;
  } cases[] = {{Op::Open, 5},  {Op::Close, 5}, {Op::Read, 6},
               {Op::Write, 8}, {Op::Set, 16},  {Op::Frame, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    const std::vector<std::uint8_t> bytes = Encode(Make(c.op));
    ASSERT_EQ(bytes.size(), c.size);
    const auto back = ParseRequest(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->op, c.op);
    EXPECT_EQ(back->sequence, 0x01020304u);
    if (c.op == Op::Read || c.op == Op::Write) {
      EXPECT_EQ(back->reg, 1);
    }
    if (c.op == Op::Write) {
      EXPECT_EQ(back->value, -300);
    }
    if (c.op == Op::Set || c.op == Op::Frame) {
      EXPECT_EQ(back->tod.hours, 23);
      EXPECT_EQ(back->tod.seconds, 58);
      EXPECT_EQ(back->dueNs, -5'000'000'123);
    }
    // One byte short or one too many is not a request.
    std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1), longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(ParseRequest(shorter));
    EXPECT_FALSE(ParseRequest(longer));
  }
}

TEST(AccessProtocol, UnknownOpsAndEmptyMessagesAreNotRequests) {
  EXPECT_FALSE(ParseRequest({}));
  for (std::uint8_t op : {0, 7, 0x80, 0xff}) {
    const std::vector<std::uint8_t> bytes{op, 0, 0, 0, 0};
    EXPECT_FALSE(ParseRequest(bytes)) << int(op);
  }
}

TEST(AccessProtocol, RepliesRoundTripAndLongTextsAreClipped) {
  Reply read;
  read.sequence = 7;
  read.value = 0x82;
  auto back = ParseReply(Encode(read, Op::Read), Op::Read);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, 0x82);
  EXPECT_EQ(back->sequence, 7u);

  Reply busy;
  busy.status = Status::Refused;
  busy.refusal = Refusal::Busy;
  busy.holder = 4242;
  busy.text = std::string(1000, 'x');
  const auto bytes = Encode(busy, Op::Open);
  EXPECT_EQ(bytes.size(), kMaxMessage);
  back = ParseReply(bytes, Op::Open);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->refusal, Refusal::Busy);
  EXPECT_EQ(back->holder, 4242);

  Reply set;
  set.setKind = SetResult::Kind::NotSet;
  set.text = "skipped hour";
  back = ParseReply(Encode(set, Op::Set), Op::Set);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->setKind, SetResult::Kind::NotSet);
  EXPECT_EQ(back->text, "skipped hour");

  // A read's reply without its value, or with a byte too many, is malformed.
  auto shortRead = Encode(read, Op::Read);
  shortRead.pop_back();
  EXPECT_FALSE(ParseReply(shortRead, Op::Read));
  EXPECT_FALSE(ParseReply(Encode(read, Op::Read), Op::Open));
  const std::vector<std::uint8_t> badStatus{3, 0, 0, 0, 0};
  EXPECT_FALSE(ParseReply(badStatus, Op::Open));
}

}  // namespace
}  // namespace zr806::access
