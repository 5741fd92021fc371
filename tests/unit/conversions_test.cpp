/*
 * Checks the conversions between numbers and text and the rounding to integers, mostly with tables
 * of inputs and exact results. SignedText and PlainText write a number. Two readers go the other
 * way: LenientValue takes what it can from the start and falls back to 0, while NumericValue
 * accepts the whole text or gives nothing. NumberOrFail throws where a text is no number, and its
 * result goes on to RoundToInt16 or RoundToInt32, which throw the same Failure for a value that
 * does not fit.
 */
#include "text/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace zr806 {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// SignedText keeps one position for the sign, a blank for zero and above; PlainText leaves the
// blank out. Negative zero loses its sign. A whole number of 15 digits is still written out, but
// 1e15 needs 16 and switches to an exponent, which has a sign and at least two digits. On the
// small side, 0.0001 stays plain and 0.00001 becomes 1E-05.
TEST(SignedTextTest, SignPositionThenDigits) {
  struct Case {
    double n;
    std::string signedText, plainText;
  };
  const std::vector<Case> cases = {
      {0, " 0", "0"},
      {-0.0, " 0", "0"},
      {60, " 60", "60"},
      {-5, "-5", "-5"},
      {1, " 1", "1"},
      {32767, " 32767", "32767"},
      {-32768, "-32768", "-32768"},
      {0.5, " 0.5", "0.5"},
      {25.5, " 25.5", "25.5"},
      {-25.5, "-25.5", "-25.5"},
      {-0.25, "-0.25", "-0.25"},
      {0.1 + 0.2, " 0.3", "0.3"},  // 15 significant digits
      {123456789012345, " 123456789012345", "123456789012345"},
      {1e15, " 1E+15", "1E+15"},
      {0.0001, " 0.0001", "0.0001"},
      {0.00001, " 1E-05", "1E-05"},
      {1e20, " 1E+20", "1E+20"},
      {-1e20, "-1E+20", "-1E+20"},
      {1e-20, " 1E-20", "1E-20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignedText(c.n), c.signedText) << c.n;
    EXPECT_EQ(PlainText(c.n), c.plainText) << c.n;
  }
}

TEST(SignedTextTest, ReadsBackThroughNumericValue) {
  // These values need no more than 15 significant digits, so the text loses nothing that matters.
  for (const double n : {0.0, 60.0, -5.0, 25.5, -249.75, 1e20, 1e-20, 123456.789}) {
    const auto back = NumericValue(PlainText(n));
    // ASSERT, not EXPECT: the next line dereferences back, so the test has to stop here if it is
    // empty.
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_DOUBLE_EQ(*back, n);
  }
}

// Reading stops at the first character that cannot continue the number, so "&o778" gives octal 77,
// which is 63. Blanks inside are skipped: "1 2 3" is 123. An exponent without digits is dropped,
// leaving 1 for "1e+". D works like E, and too large a value becomes infinity instead of an error.
TEST(LenientValueTest, NumberAtTheStart) {
  struct Case {
    std::string text;
    double value;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"-", 0},
      {"+", 0},
      {".", 0},
      {"-.", 0},
      {"60", 60},
      {" 60", 60},
      {"+7", 7},
      {"-5", -5},
      {" - 5", -5},
      {"1 2 3", 123},
      {"1\t2\n3", 123},
      {"2\r5", 2},  // only blanks, tabs and line feeds are skipped
      {"12abc", 12},
      {"25.5", 25.5},
      {".5", 0.5},
      {"5.", 5},
      {"1.2.3", 1.2},
      {"--5", 0},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2.5e+1", 25},
      {"1d2", 100},
      {"1D2", 100},
      {"1 e 2", 100},
      {"1e", 1},
      {"1e+", 1},
      {"1ex", 1},
      {"e5", 0},
      {"&H10", 16},
      {"&hff", 255},
      {"&HFFFF", 65535},  // no 16-bit wrap
      {"&HFFFFFFFF", 4294967295.0},
      {"&O17", 15},
      {"&o778", 63},
      {"&H", 0},
      {"&HG", 0},
      {"&X1", 0},
      {"& H 1 0", 16},
      {"-0", 0},
      {"9e99", 9e99},
      {"1e10", 1e10},
      {"1e999", kInf},
      {"-1e999", -kInf},
      {"1e99999999999999999999", kInf},
      {"1e-999", 0},
      {"0e999", 0},
      {"0.000e99999", 0},
      {std::string(400, '9'), kInf},
  };
  for (const auto& c : cases) {
    const double v = LenientValue(c.text);
    // Scaling a zero by a huge power, as in "0e999", could produce 0 times infinity, which is NaN.
    // The result must be 0.
    EXPECT_FALSE(std::isnan(v)) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
  // The table cannot show this, because -0.0 == 0 holds in a comparison.
  EXPECT_FALSE(std::signbit(LenientValue("-0")));
}

// Blanks and tabs may surround the number but not split it, so "1 2" and "- 5" give nothing here
// although LenientValue reads 12 and -5 from them. A line feed is refused even at the end. A sign
// may stand before &H, and an overflow to infinity still counts as a number.
TEST(NumericValueTest, WholeTextIsANumberOrNot) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"60", 60},
      {" 60", 60},
      {"60 \t", 60},
      {"\t-5 ", -5},
      {"+5", 5},
      {"0", 0},
      {"-0", 0},
      {"25.5", 25.5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"1d-1", 0.1},
      {"1D3", 1000},
      {"&H10", 16},
      {"&hFf", 255},
      {"-&H10", -16},
      {"&O17", 15},
      {" &o7 ", 7},
      {"1e999", kInf},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"12abc", std::nullopt},
      {"abc", std::nullopt},
      {"1 2", std::nullopt},
      {"- 5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {"1,5", std::nullopt},
      {"&H", std::nullopt},
      {"&HG", std::nullopt},
      {"&O8", std::nullopt},
      {"&X1", std::nullopt},
      {"--5", std::nullopt},
      {"5\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NumericValue(c.text), c.value) << '"' << c.text << '"';
}

// The range is judged after rounding, not before. 32767.4 rounds to 32767 and fits 16 bits, while
// 32767.5 goes to the even 32768 and fails. At the other end, -32768.5 goes to the even -32768 and
// fits. Infinities and NaN have no integer and fail in both widths.
TEST(RoundToIntTest, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double x;
    std::optional<std::int16_t> int16;  // nothing: Failure
    std::optional<std::int32_t> int32;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},
      {2.5, 2, 2},
      {3.5, 4, 4},
      {-2.5, -2, -2},
      {-3.5, -4, -4},
      {0.5, 0, 0},
      {-0.5, 0, 0},
      {1.5, 2, 2},
      {2.4999, 2, 2},
      {2.5001, 3, 3},
      {-2.6, -3, -3},
      {624.5, 624, 624},  // 650 - 25.5
      {32767, 32767, 32767},
      {32767.4, 32767, 32767},
      {32767.5, std::nullopt, 32768},
      {-32768, -32768, -32768},
      {-32768.5, -32768, -32768},
      {-32768.6, std::nullopt, -32769},
      {2147483647.0, std::nullopt, 2147483647},
      {2147483647.5, std::nullopt, std::nullopt},
      {-2147483648.5, std::nullopt, -2147483647 - 1},
      {-2147483649.0, std::nullopt, std::nullopt},
      {1e10, std::nullopt, std::nullopt},
      {kInf, std::nullopt, std::nullopt},
      {-kInf, std::nullopt, std::nullopt},
      {std::nan(""), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each width is checked on its own, since one value can fail in 16 bits and fit in 32, as
    // 32767.5 does.
    if (c.int16) {
      EXPECT_EQ(RoundToInt16(c.x), *c.int16) << c.x;
    } else {
      EXPECT_THROW(RoundToInt16(c.x), Failure) << c.x;
    }
    if (c.int32) {
      EXPECT_EQ(RoundToInt32(c.x), *c.int32) << c.x;
    } else {
      EXPECT_THROW(RoundToInt32(c.x), Failure) << c.x;
    }
  }
}

// Hexadecimal text is not wrapped to the target's width: "&HFFFF" is 65535, so it fails in 16 bits
// instead of becoming -1.
TEST(RoundToIntTest, TextIsConvertedWholeThenRounded) {
  struct Case {
    std::string text;
    std::optional<std::int16_t> int16;
    std::optional<std::int32_t> int32;
  };
  const std::vector<Case> cases = {
      {"60", 60, 60},
      {" 0", 0, 0},
      {"-5", -5, -5},
      {"2.5", 2, 2},
      {"&HFF", 255, 255},
      {"&HFFFF", std::nullopt, 65535},
      {"40000", std::nullopt, 40000},
      {"1e10", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.int16) {
      EXPECT_EQ(RoundToInt16(NumberOrFail(c.text)), *c.int16) << c.text;
    } else {
      // Either step may throw: NumberOrFail for "abc", RoundToInt16 for "40000". Callers see a
      // Failure in both cases.
      EXPECT_THROW(RoundToInt16(NumberOrFail(c.text)), Failure) << c.text;
    }
    if (c.int32) {
      EXPECT_EQ(RoundToInt32(NumberOrFail(c.text)), *c.int32) << c.text;
    } else {
      EXPECT_THROW(RoundToInt32(NumberOrFail(c.text)), Failure) << c.text;
    }
  }
}

}  // namespace
}  // namespace zr806
