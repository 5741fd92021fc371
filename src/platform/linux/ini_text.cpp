/*
 * Reads and edits INI text while leaving the bytes around an edit as they were. Parse keeps the
 * whole text in bytes_ and records for each line where its section, key and value lie in it; Get
 * and With look keys up through those spans. With builds a new text and leaves the object
 * unchanged. After a failed parse error_ is set: Get then finds nothing and With throws Failure.
 */
#include "platform/linux/ini_text.h"

#include "platform/failure.h"

namespace zr806 {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// Takes off one outer pair and knows no escapes, so the pair Encoded adds comes off exactly. A
// lone quote is too short to be a pair and stays.
std::string_view Unquoted(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    return raw.substr(1, raw.size() - 2);
  return raw;
}

// A ';' outside double quotes starts a comment, as it always did in these files:
// "UpdatePeriod=60 ; a minute" must go on reading as 60.
std::string_view BeforeComment(std::string_view text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ';' && !quoted) return text.substr(0, i);
  }
  return text;
}

// The value as a line holds it: raw where that reads back as itself, else quoted.
std::string Encoded(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; without it the literal would end there.
  if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    throw Failure("a value with a line break or a NUL cannot be stored");
  // Quoted where a bare value would lose its outer blanks, its own outer quotes or what follows a
  // ';'.
  if (Trim(value) != value || Unquoted(value) != value ||
      value.find(';') != std::string_view::npos)
    return "\"" + std::string(value) + "\"";
  return std::string(value);
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

IniText IniText::Parse(std::string bytes) {
  IniText ini;
  ini.bytes_ = std::move(bytes);
  const std::string_view all = ini.bytes_;
  if (all.find('\0') != std::string_view::npos) {
    int line = 1;
    for (char c : all.substr(0, all.find('\0'))) line += c == '\n';
    ini.error_ = Error{line, "a NUL byte"};
    return ini;
  }
  Span section;
  // Left in, the byte order mark would hide a '[' or ';' that opens the first line.
  std::size_t at = all.starts_with(kBom) ? kBom.size() : 0;
  int number = 0;
  while (at < all.size()) {
    ++number;
    const std::size_t newline = all.find('\n', at);
    Line line;
    line.next = newline == std::string_view::npos ? all.size() : newline + 1;
    std::size_t end = newline == std::string_view::npos ? all.size() : newline;
    if (end > at && all[end - 1] == '\r') --end;
    line.content = {at, end};
    at = line.next;

    const std::string_view raw = all.substr(line.content.begin, end - line.content.begin);
    const std::string_view text = Trim(raw);
    const auto offset = [&](std::string_view part) {
      return static_cast<std::size_t>(part.data() - all.data());
    };
    // Offsets stay valid when the IniText is moved, where views into bytes_ might not. The part
    // must itself point into the text.
    const auto span = [&](std::string_view part) {
      return Span{offset(part), offset(part) + part.size()};
    };
    if (text.empty() || text.front() == ';' || text.front() == '#') {
      // blank or comment
    } else if (text.front() == '[') {
      // A lone '[' fails here too, so the substr below has two brackets to drop. A header followed
      // by a comment, as in "[a] ; note", is also refused.
      if (text.back() != ']') {
        ini.error_ = Error{number, "a section name must end with ']'"};
        return ini;
      }
      section = span(Trim(text.substr(1, text.size() - 2)));
      line.isSection = true;
    } else {
      // The first '=' splits: "a=b=c" gives key a and value b=c.
      const std::size_t equals = text.find('=');
      if (equals == std::string_view::npos) {
        ini.error_ = Error{number, "expected \"key=value\", a [section] or a comment"};
        return ini;
      }
      const std::string_view key = Trim(text.substr(0, equals));
      if (key.empty()) {
        ini.error_ = Error{number, "a key name is missing before '='"};
        return ini;
      }
      line.isEntry = true;
      line.key = span(key);
      line.value = span(Trim(BeforeComment(text.substr(equals + 1))));
    }
    line.section = section;
    ini.lines_.push_back(line);
  }
  return ini;
}

const IniText::Line* IniText::Find(std::string_view section, std::string_view key) const {
  const Line* found = nullptr;
  // Runs to the end so that the last of several duplicates wins, both for reading and for
  // replacing.
  for (const Line& line : lines_)
    if (line.isEntry && View(line.section) == section && View(line.key) == key) found = &line;
  return found;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  if (error_) return std::nullopt;
  const Line* line = Find(section, key);
  if (!line) return std::nullopt;
  return std::string(Unquoted(View(line->value)));
}

std::string_view IniText::LineEnding() const {
  // The first line that has an ending decides. Its content stops before a '\r', so this yields
  // "\r\n" or "\n".
  for (const Line& line : lines_)
    if (line.next > line.content.end) return View({line.content.end, line.next});
  return "\n";
}

std::string IniText::With(std::string_view section, std::string_view key,
                          std::string_view value) const {
  if (error_) throw Failure("the file did not parse");
  const std::string encoded = Encoded(value);
  std::string out;
  if (const Line* line = Find(section, key)) {
    // Unchanged, however it was written ("12" in quotes, say): not a byte moves.
    if (Unquoted(View(line->value)) == value) return bytes_;
    // Only the value's span is replaced: setting 75 in "UpdatePeriod=60 ; a minute" gives
    // "UpdatePeriod=75 ; a minute".
    out = bytes_.substr(0, line->value.begin) + encoded + bytes_.substr(line->value.end);
  } else {
    const std::string_view eol = LineEnding();
    const std::string entry = std::string(key) + "=" + encoded;
    const std::size_t textStart = bytes_.starts_with(kBom) ? kBom.size() : 0;
    // Into the section's last block: after its last key, or else right after its header.
    std::optional<std::size_t> at;
    if (section.empty()) at = textStart;
    for (const Line& line : lines_) {
      if (line.isSection) {
        // A repeated header moves the place on to the later block, even if that block has no keys.
        if (View(line.section) == section) at = line.next;
      } else if (line.isEntry && View(line.section) == section && at) {
        at = line.next;
      }
    }
    if (at) {
      // Without a newline before it, the entry brings one in front and adds none behind:
      // "[a]\nx=1" plus y=2 becomes "[a]\nx=1\ny=2". The textStart test comes first so that an
      // offset of 0 never indexes byte -1.
      const bool ended = *at == textStart || bytes_[*at - 1] == '\n';
      out = bytes_.substr(0, *at) + (ended ? "" : std::string(eol)) + entry +
            (ended ? std::string(eol) : "") + bytes_.substr(*at);
    } else {
      out = bytes_;
      if (out.size() > textStart && out.back() != '\n') out += eol;
      out += "[" + std::string(section) + "]" + std::string(eol) + entry + std::string(eol);
    }
  }
  // The guarantee, checked: the value reads back and the text still parses.
  const IniText again = Parse(out);
  // Catches what quoting cannot carry: a";b is written as "a";b", where the ';' falls outside the
  // quotes and only a reads back. A key containing '=' fails here as well.
  if (again.error_ || again.Get(section, key) != std::string(value))
    throw Failure("the value would not read back as it was written");
  return out;
}

}  // namespace zr806
