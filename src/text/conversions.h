#pragma once
// The text and number conversions the panel's handlers share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zr806 {

// The decimal text of n after one sign position: a blank for zero and positive
// values, '-' for negative ones. 60 -> " 60", -5 -> "-5", 25.5 -> " 25.5".
std::string SignedText(double n);

// The same without the sign position for zero and positive values: 60 -> "60".
std::string PlainText(double n);

// The number at the start of a text. Blanks, tabs and line feeds anywhere are
// skipped; sign, digits with at most one point, exponent; &H and &O prefixes read
// hexadecimal and octal digits. Stops at the first character that cannot continue
// the number; no number gives 0. Never fails (a huge exponent gives +-infinity).
double LenientValue(std::string_view text);

// The value of a text that is a number as a whole, or nothing. See the .cpp for
// exactly what counts as a number.
std::optional<double> NumericValue(std::string_view text);
// The same, throwing Failure for a text that is not a number.
double NumberOrFail(std::string_view text);

// x rounded to the nearest integer, halves to the even neighbour. Throws Failure
// when the result is outside the range (or x is not a number).
std::int16_t RoundToInt16(double x);
std::int32_t RoundToInt32(double x);

// The text without the `blanks` at either end.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t");

// "0x" and the lower-case hexadecimal digits: 768 -> "0x300".
std::string Hex(std::uint64_t value);

}  // namespace zr806
