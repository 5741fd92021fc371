#include "text/conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "platform/failure.h"

namespace zr806 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int DigitIn(char c, int radix) {
  const int d = HexDigit(c);
  return d >= 0 && d < radix ? d : -1;
}

bool IsExponentMark(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// Digits of a radix prefix (&H, &O) as a plain non-negative number: no 16-bit wrap.
double RadixValue(std::string_view digits, int radix) {
  double value = 0;
  for (const char c : digits) value = value * radix + DigitIn(c, radix);
  return value;
}

// The pieces of a decimal number, already checked for shape.
struct Decimal {
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after it
  bool negativeExponent = false;
  std::string_view exponent;  // exponent digits, may be empty
};

// Its value, correctly rounded and independent of the C locale's decimal point.
// Out of range gives infinity or zero, never NaN.
double DecimalValue(const Decimal& d) {
  // Saturate the exponent: beyond this any mantissa a text can hold is out of range.
  constexpr long kExponentLimit = 1'000'000;
  long exponent = 0;
  for (const char c : d.exponent) {
    exponent = exponent * 10 + (c - '0');
    if (exponent > kExponentLimit) exponent = kExponentLimit;
  }
  if (d.negativeExponent) exponent = -exponent;

  std::string text;
  text.reserve(d.whole.size() + d.fraction.size() + 12);
  text.append(d.whole.empty() ? "0" : d.whole);
  if (!d.fraction.empty()) text.append(".").append(d.fraction);
  text.append("e").append(std::to_string(exponent));

  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc::result_out_of_range) return value;

  // Which way it left the range: the decimal order of the first significant digit.
  long order = exponent;
  const auto firstWhole = d.whole.find_first_not_of('0');
  if (firstWhole != std::string_view::npos) {
    order += static_cast<long>(d.whole.size() - firstWhole);
  } else {
    const auto firstFraction = d.fraction.find_first_not_of('0');
    order -= static_cast<long>(firstFraction);
  }
  return order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The number at the start of `s`: [sign] (&H hexdigits | &O octaldigits | mantissa
// [exponent]). A sign before &H or &O only when `signedRadix`. `end` is where the
// number stops; an exponent mark with no digits after it is left unread, so the
// number ends before it. `found` is false when no number starts there (no digit,
// an unknown or empty radix prefix).
struct ScannedNumber {
  double value = 0;
  std::size_t end = 0;
  bool found = false;
};

ScannedNumber ScanNumber(std::string_view s, bool signedRadix) {
  ScannedNumber out;
  std::size_t i = 0;
  bool negative = false;
  const bool radixFirst = s.size() >= 2 && s[0] == '&';
  if (!radixFirst && i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  if (i < s.size() && s[i] == '&' && (radixFirst || signedRadix)) {
    const char prefix = i + 1 < s.size() ? s[i + 1] : '\0';
    const int radix = (prefix == 'H' || prefix == 'h')   ? 16
                      : (prefix == 'O' || prefix == 'o') ? 8
                                                         : 0;
    if (radix == 0) return out;
    const std::size_t start = i + 2;
    for (i = start; i < s.size() && DigitIn(s[i], radix) >= 0;) ++i;
    out.end = i;
    out.found = i > start;
    out.value = RadixValue(s.substr(start, i - start), radix);
  } else {
    Decimal d;
    std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    d.whole = s.substr(start, i - start);
    if (i < s.size() && s[i] == '.') {
      start = ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      d.fraction = s.substr(start, i - start);
    }
    if (d.whole.empty() && d.fraction.empty()) return out;
    if (i < s.size() && IsExponentMark(s[i])) {
      std::size_t j = i + 1;
      bool negativeExponent = false;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) negativeExponent = s[j++] == '-';
      start = j;
      while (j < s.size() && IsDigit(s[j])) ++j;
      if (j > start) {
        d.negativeExponent = negativeExponent;
        d.exponent = s.substr(start, j - start);
        i = j;
      }
    }
    out.end = i;
    out.found = true;
    out.value = DecimalValue(d);
  }
  if (negative && out.value != 0) out.value = -out.value;
  return out;
}

// Rounds half to the even neighbour whatever the floating-point rounding mode.
double RoundHalfEven(double x) {
  const double below = std::floor(x);
  const double rest = x - below;  // exact
  if (rest > 0.5) return below + 1;
  if (rest < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

template <class Int>
Int RoundTo(double x, const char* what) {
  if (std::isnan(x)) throw Failure(std::string("not a number for ") + what);
  const double r = RoundHalfEven(x);
  if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
      r > static_cast<double>(std::numeric_limits<Int>::max()))
    throw Failure(PlainText(x) + " is out of range for " + what);
  return static_cast<Int>(r);
}

}  // namespace

std::string SignedText(double n) {
  if (n == 0) n = 0;  // -0 reads as 0
  if (std::isnan(n)) return " NaN";
  if (std::isinf(n)) return n < 0 ? "-Inf" : " Inf";
  // 15 significant digits, trailing zeros dropped; exponent form below 0.0001 and from 1E+15.
  // to_chars, unlike printf, ignores the C locale, so the point is always '.'.
  char buffer[32];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(n), std::chars_format::general, 15)
          .ptr;
  std::string digits(buffer, end);
  for (char& c : digits)
    if (c == 'e') c = 'E';
  return (n < 0 ? "-" : " ") + digits;
}

std::string PlainText(double n) {
  std::string text = SignedText(n);
  if (text.front() == ' ') text.erase(0, 1);
  return text;
}

double LenientValue(std::string_view text) {
  // Blanks, tabs and line feeds do not count anywhere, even inside the digits.
  std::string s;
  s.reserve(text.size());
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);

  return ScanNumber(s, false).value;
}

// What counts as a number as a whole (the rule by which stored settings are read):
//   [blanks/tabs] [+|-] ( &H hexdigits | &O octaldigits | mantissa [exponent] ) [blanks/tabs]
//   mantissa = digits with at most one '.', at least one digit ("5", "5.", ".5")
//   exponent = E, e, D or d, then an optional sign, then at least one digit
// Nothing else: no blanks inside, no trailing text, no thousands separators. So "",
// "  ", "-", ".", "12abc" and "1 2" are not numbers. Unlike LenientValue, a stored
// text is taken whole or not at all, so a damaged value is never half-read.
std::optional<double> NumericValue(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);

  const ScannedNumber number = ScanNumber(text, true);
  if (!number.found || number.end != text.size()) return std::nullopt;
  return number.value;
}

std::int16_t RoundToInt16(double x) { return RoundTo<std::int16_t>(x, "a 16-bit integer"); }
std::int32_t RoundToInt32(double x) { return RoundTo<std::int32_t>(x, "a 32-bit integer"); }
double NumberOrFail(std::string_view text) {
  const auto value = NumericValue(text);
  if (!value) throw Failure("not a number: \"" + std::string(text) + "\"");
  return *value;
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace zr806
