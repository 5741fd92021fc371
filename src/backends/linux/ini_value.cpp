/*
 * Decodes what a settings line holds after its '=' and the names before it, working in UTF-16
 * because the escapes and the '@' forms are defined on 16-bit units. A value first passes through
 * a small state machine that undoes quotes and escapes and splits at commas; only then is a
 * leading '@' looked at, and UTF-8 is made last. Names take a separate, simpler path with their
 * own '%' escapes. The functions share no state, and malformed input gives a replacement
 * character, a literal reading or an absent value, not a Failure.
 */
#include "backends/linux/ini_value.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace zr806 {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Break(char c) { return c == '\n' || c == '\r'; }

// --- UTF-8 and UTF-16, as QString converts them ---

void AppendUtf16(std::u16string& out, std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = at(i);
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // The length is checked before any continuation byte is read, so a sequence cut off by the end
    // of the input is invalid and is not read past.
    bool ok = n != 0 && i + n <= bytes.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      ok = (at(i + k) & 0xC0) == 0x80;
      cp = cp << 6 | (at(i + k) & 0x3F);
    }
    // The least code point that a sequence of n bytes may hold, which refuses overlong forms: C0
    // AF decodes to 0x2F, below 0x80, so it is no '/'.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) ok = false;
    if (!ok) {
      out += u'\uFFFD';
      // Only one byte is skipped, so decoding resumes at the very next one: C0 AF gives two
      // U+FFFD, and a valid character after a stray lead byte survives.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
}

std::string Utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one is joined, and the low one is consumed with it; a
    // surrogate on its own becomes U+FFFD, since UTF-8 cannot hold it.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// QChar::isSpace.
bool UnicodeSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// QString::toUShort(&ok, 16): blanks around, a '+', a "0x" allowed.
std::optional<char16_t> HexNumber(std::u16string_view s) {
  while (!s.empty() && UnicodeSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && UnicodeSpace(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // More than two characters are required, so a bare "0x" keeps its 'x' and fails as a digit
  // below. The callers pass at most four characters, so the result fits 16 bits.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char16_t c : s) {
    if (HexDigit(c) < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(HexDigit(c));
  }
  return static_cast<char16_t>(value);
}

// --- values ---

std::string Latin1(std::u16string_view s) {
  // Turns units back into the bytes they stand for: a payload byte written as \xc3 arrives as the
  // unit 0x00C3 and leaves as C3. A unit above 0xFF has no such byte and becomes '?'.
  std::string out;
  for (const char16_t c : s) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

// Takes n bytes off the front of the caller's view, so successive calls walk through a stream.
// When too few are left it takes none. n must be at most 8.
std::optional<std::uint64_t> BigEndian(std::string_view& bytes, std::size_t n) {
  if (bytes.size() < n) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  bytes.remove_prefix(n);
  return v;
}

// The shortest text that reads back as the same double, independent of the locale; 64 characters
// are ample for that form.
std::string Number(double d) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
  return std::string(buffer, end);
}

// A QVariant as QDataStream (Qt 4.0) holds it, for the kinds that have one text.
std::optional<std::u16string> StreamedVariant(std::string_view bytes) {
  // The type comes first and the payload follows, so 00 00 00 02 00 00 00 0C is an int and reads
  // "12". Bytes after the payload are ignored, which matters because Variant leaves the closing
  // ')' on the end.
  const auto type = BigEndian(bytes, 4);
  if (!type) return std::nullopt;
  const auto text = [](const std::string& s) {
    std::u16string out;
    AppendUtf16(out, s);
    return out;
  };
  const auto sized = [&](std::size_t n) -> std::optional<std::uint64_t> {
    return BigEndian(bytes, n);
  };
  switch (*type) {
    case 1:  // bool
      if (const auto v = sized(1)) return text(*v ? "true" : "false");
      break;
    case 2:  // int
      if (const auto v = sized(4)) return text(std::to_string(static_cast<std::int32_t>(*v)));
      break;
    case 3:  // uint
      if (const auto v = sized(4)) return text(std::to_string(static_cast<std::uint32_t>(*v)));
      break;
    case 4:  // qlonglong
      if (const auto v = sized(8)) return text(std::to_string(static_cast<std::int64_t>(*v)));
      break;
    case 5:  // qulonglong
      if (const auto v = sized(8)) return text(std::to_string(*v));
      break;
    case 7:  // QChar
      if (const auto v = sized(2)) return std::u16string(1, static_cast<char16_t>(*v));
      break;
    case 38:  // float
      // The widening shows in the text: a float 0.1 reads as 0.10000000149011612.
      if (const auto v = sized(4)) {
        // As QVariant reads it: widened to a double.
        return text(Number(std::bit_cast<float>(static_cast<std::uint32_t>(*v))));
      }
      break;
    case 6:  // double
      if (const auto v = sized(8)) {
        return text(Number(std::bit_cast<double>(*v)));
      }
      break;
    case 10:  // QString: its length in bytes, then UTF-16, big-endian
    case 12:  // QByteArray: its length, then the bytes
      if (const auto n = sized(4)) {
        // This length marks a null string and has no bytes after it, so it must be tested before
        // the size check, which would refuse it.
        if (*n == 0xFFFFFFFF) return std::u16string();
        // A length beyond the bytes left, or an odd one for UTF-16, makes the variant unreadable,
        // and Variant then returns the text as it stands.
        if (bytes.size() < *n || (*type == 10 && *n % 2)) break;
        if (*type == 12) return text(std::string(bytes.substr(0, *n)));
        std::u16string out;
        for (std::size_t i = 0; i < *n; i += 2)
          out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                       static_cast<unsigned char>(bytes[i + 1]));
        return out;
      }
      break;
  }
  return std::nullopt;
}

// QSettings' stringToVariant, then the variant's text.
std::optional<std::u16string> Variant(std::u16string s) {
  const auto starts = [&](std::u16string_view p) { return s.starts_with(p); };
  if (starts(u"@") && s.ends_with(u")")) {
    // The text between a prefix of `from` characters and the final ')'. The subtraction cannot
    // wrap: each prefix ends in '(', so the ')' is a further character.
    const auto inner = [&](std::size_t from) {
      return std::u16string_view(s).substr(from, s.size() - from - 1);
    };
    if (starts(u"@ByteArray(")) {
      std::u16string out;
      // The units go back to bytes and are then read as UTF-8, so @ByteArray(\xc3\xa9) gives the
      // one character U+00E9.
      AppendUtf16(out, Latin1(inner(11)));
      return out;
    }
    if (starts(u"@String(")) return std::u16string(inner(8));
    if (starts(u"@Variant(")) {
      if (auto v = StreamedVariant(Latin1(std::u16string_view(s).substr(9)))) return v;
      return s;  // a kind with no one text: the text as it stands
    }
    if (starts(u"@Rect(") || starts(u"@Size(") || starts(u"@Point(")) return std::u16string();
    if (s == u"@Invalid()") return std::nullopt;
  }
  // Undoes the '@' that Encoded puts before a value starting with one: "@home" is stored as
  // "@@home". Other text starting with '@' falls through unchanged.
  if (starts(u"@@")) return s.substr(1);
  return s;
}

// Drops trailing blanks but never goes below `limit`, which protects blanks that came from an
// escape.
void ChopBlanks(std::u16string& s, std::size_t limit) {
  while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
}

}  // namespace

// IniText::Find orders sections by these 16-bit units; UTF-8 bytes would order differently, as
// U+1F600 starts with D83D and sorts before U+FFFD here but after it in UTF-8.
std::u16string Utf16(std::string_view bytes) {
  std::u16string out;
  AppendUtf16(out, bytes);
  return out;
}

// Each pass of the loop runs one state. Normal sets End in advance and leaves it only for an
// escape, a closing quote or a comma, so running out of input ends the value without a separate
// test.
std::optional<std::string> IniValue(std::string_view str) {
  static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                         {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                         {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  std::u16string result;
  std::vector<std::u16string> list;
  // `quoted` is true between quotes and keeps a ',' as text; `currentQuoted` stays true for the
  // rest of the item once a quote was seen, and turns trimming off for it.
  bool isList = false, quoted = false, currentQuoted = false;
  std::size_t i = 0, chopLimit = 0;
  char16_t escape = 0;
  enum class State { SkipBlanks, Normal, Hex, Octal, End } state = State::SkipBlanks;
  const std::size_t n = str.size();
  while (state != State::End) {
    switch (state) {
      case State::SkipBlanks:
        while (i < n && Blank(str[i])) ++i;
        state = State::Normal;
        break;
      case State::Normal: {
        // What is already there came from an earlier state and must survive trimming: in "a\x20 "
        // the escaped blank is kept and the raw one after it goes.
        chopLimit = result.size();
        state = State::End;
        bool chop = true;
        while (i < n && state == State::End) {
          const char c = str[i];
          if (c == '\\') {
            // A lone backslash at the end adds nothing, but the blanks before it stay.
            if (++i >= n) {
              chop = false;
              break;
            }
            const char e = str[i++];
            bool known = false;
            for (const auto& code : kEscapes)
              if (e == code[0]) result += static_cast<char16_t>(code[1]), known = true;
            if (known) {
              chopLimit = result.size();
              continue;
            }
            if (e == 'x') {
              escape = 0;
              if (i >= n) {
                chop = false;
                break;
              }
              if (HexDigit(static_cast<unsigned char>(str[i])) >= 0) {
                state = State::Hex;
                break;
              }
            } else if (e >= '0' && e <= '7') {
              escape = static_cast<char16_t>(e - '0');
              state = State::Octal;
              break;
            } else if (Break(e) && i < n && Break(str[i]) && str[i] != e) {
              ++i;  // a backslash before a line ending: the line goes on
            }
            // An unknown escape vanishes with its letter, so "\q" adds nothing and "\xg" leaves
            // "g"; the blanks before it are kept.
            chopLimit = result.size();
          } else if (c == '"') {
            ++i;
            currentQuoted = true;
            quoted = !quoted;
            // Going through SkipBlanks drops the blanks after a closing quote, so "a" b with only
            // the a in quotes reads as "ab".
            if (!quoted) state = State::SkipBlanks;
          } else if (c == ',' && !quoted) {
            if (!currentQuoted) ChopBlanks(result, chopLimit);
            isList = true;
            list.push_back(std::move(result));
            result.clear();
            currentQuoted = false;
            ++i;
            state = State::SkipBlanks;
          } else {
            // Starts one past i because the character at i may be a quoted ','. The stops are
            // ASCII, so no UTF-8 sequence is split between two calls.
            std::size_t j = i + 1;
            while (j < n && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
            AppendUtf16(result, str.substr(i, j - i));
            i = j;
          }
        }
        if (state == State::End && chop && !currentQuoted) ChopBlanks(result, chopLimit);
        break;
      }
      case State::Hex:
      case State::Octal: {
        const bool hex = state == State::Hex;
        const int digit = i < n ? HexDigit(static_cast<unsigned char>(str[i])) : -1;
        if (digit >= 0 && (hex || digit < 8)) {
          // There is no limit on digits, and only the low 16 bits stay: \x12345 gives 0x2345.
          // Octal \101 goes 1, 8, 65, which is 'A'.
          escape = static_cast<char16_t>(escape << (hex ? 4 : 3) | digit);
          ++i;
        } else {
          // The character that ended the digits is not consumed; Normal reads it next.
          result += escape;
          state = i < n ? State::Normal : State::End;
        }
        break;
      }
      case State::End:
        break;
    }
  }
  std::optional<std::u16string> value;
  if (isList) {
    // The loop stores an item only at a comma, so the last one is added here. "a, b ,c" then reads
    // as "a,b,c".
    list.push_back(std::move(result));
    value.emplace();
    for (std::size_t k = 0; k < list.size(); ++k) {
      std::u16string& item = list[k];
      // A list with a variant in it is no list of texts, and reads as no text.
      if (item.starts_with(u'@') && !item.starts_with(u"@@")) return std::string();
      if (item.starts_with(u'@')) item.erase(0, 1);
      *value += (k ? u"," : u"") + item;
    }
  } else {
    value = Variant(std::move(result));
  }
  if (!value) return std::nullopt;
  std::string text = Utf8(*value);
  // Done after decoding, so an escaped NUL cuts too: "a\0b" reads as "a".
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// Escapes give UTF-16 units, and Utf8 joins pairs at the end, so "%UD83D%UDE00" is the single
// character U+1F600. A backslash becomes '/'.
std::string IniName(std::string_view raw) {
  std::u16string name;
  AppendUtf16(name, raw);
  std::u16string out;
  for (std::size_t i = 0; i < name.size();) {
    const char16_t c = name[i];
    if (c == u'\\') {
      out += u'/';
      ++i;
      continue;
    }
    if (c != u'%' || i + 1 == name.size()) {
      out += c;
      ++i;
      continue;
    }
    const bool wide = name[i + 1] == u'U';
    const std::size_t first = i + (wide ? 2 : 1), digits = wide ? 4 : 2;
    const auto code = first + digits <= name.size()
                          ? HexNumber(std::u16string_view(name).substr(first, digits))
                          : std::nullopt;
    // A '%' without a valid number after it, or too near the end, stands for itself, and the
    // characters after it are read afresh.
    if (!code) {
      out += u'%';
      ++i;
      continue;
    }
    out += *code;
    i = first + digits;
  }
  return Utf8(out);
}

}  // namespace zr806
