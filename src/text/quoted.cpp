/*
 * Makes a text fit for a one-line message by escaping control bytes and cutting long input at a
 * character boundary.
 */
#include "text/quoted.h"

#include <cstdio>

namespace zr806 {

std::string Quoted(std::string_view text) {
  constexpr std::size_t kMaxBytes = 60;
  std::size_t end = text.size();
  if (end > kMaxBytes) {
    // text[end] is the first byte left out: with a two-byte character at 59 and 60, end drops to
    // 59.
    end = kMaxBytes;
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out = "\"";
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += end < text.size() ? "\"..." : "\"";
  return out;
}

}  // namespace zr806
