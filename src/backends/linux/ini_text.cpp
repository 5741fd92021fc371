#include "backends/linux/ini_text.h"

#include <map>
#include <utility>

#include "backends/linux/ini_value.h"
#include "platform/failure.h"
#include "text/conversions.h"

namespace zr806 {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Break(char c) { return c == '\n' || c == '\r'; }
constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";  // as QByteArray::trimmed has it

// One line as QSettings reads its INI files: from `at`, blanks and line ends
// before it skipped, up to a line end or a ';' outside double quotes; comment
// lines are skipped, a backslash takes the character after it along, and a
// double quote runs across line ends.
struct RawLine {
  std::size_t begin = 0, end = 0;
  std::size_t equals = std::string_view::npos;  // the first '=' outside quotes
  bool openQuote = false;
};

bool Special(char c) { return Break(c) || c == '"' || c == ';' || c == '=' || c == '\\'; }

std::optional<RawLine> ReadLine(std::string_view data, std::size_t& at) {
  const std::size_t n = data.size();
  RawLine line;
  bool quoted = false;
  std::size_t start = at;
  while (start < n && (Blank(data[start]) || Break(data[start]))) ++start;
  std::size_t i = start;
  while (i < n) {
    while (i < n && !Special(data[i])) ++i;
    if (i == n) break;
    const char c = data[i++];
    if (c == '=') {
      if (!quoted && line.equals == std::string_view::npos) line.equals = i - 1;
    } else if (Break(c)) {
      if (i == start + 1) {
        ++start;
      } else if (!quoted) {
        --i;
        break;
      }
    } else if (c == '\\') {
      if (i < n) {
        const char e = data[i++];
        if (i < n && Break(e) && Break(data[i]) && data[i] != e) ++i;
      }
    } else if (c == '"') {
      quoted = !quoted;
    } else if (i == start + 1) {  // ';' first: a comment line
      while (i < n && !Break(data[i])) ++i;
      while (i < n && (Blank(data[i]) || Break(data[i]))) ++i;
      start = i;
    } else if (!quoted) {
      --i;
      break;
    }
  }
  at = i;
  line.begin = start;
  line.end = i;
  line.openQuote = quoted;
  if (i <= start) return std::nullopt;
  return line;
}

// Where the physical line that a line ends on ends, its line ending included.
std::size_t PhysicalEnd(std::string_view data, std::size_t end) {
  while (end < data.size() && !Break(data[end])) ++end;
  if (end < data.size()) end += data.substr(end).starts_with("\r\n") ? 2 : 1;
  return end;
}

std::string SectionName(std::string_view header) {
  const std::size_t close = header.find(']');
  const std::string_view raw =
      Trim(header.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1),
           kAsciiSpace);
  const auto is = [&](std::string_view name) {
    if (raw.size() != name.size()) return false;
    for (std::size_t i = 0; i < raw.size(); ++i)
      if ((raw[i] | 0x20) != name[i]) return false;
    return true;
  };
  if (is("general")) return "";
  if (is("%general")) return std::string(raw.substr(1));
  return IniName(raw);
}

// The value as a line holds it, reading back as itself.
std::string Encoded(std::string_view value) {
  if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    throw Failure("a value with a line break or a NUL cannot be stored");
  std::string out = value.starts_with('@') ? "@" : "";
  const bool quote = value.find_first_of("\"\\;,") != std::string_view::npos ||
                     (!value.empty() && (Blank(value.front()) || Blank(value.back())));
  if (quote) out += '"';
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

}  // namespace

IniText IniText::Parse(std::string bytes) {
  IniText ini;
  ini.bytes_ = std::move(bytes);
  const std::string_view all = ini.bytes_;
  const std::size_t textStart = all.starts_with(kBom) ? kBom.size() : 0;
  std::string section;
  std::size_t at = textStart, counted = textStart;
  int number = 1;
  while (const auto raw = ReadLine(all, at)) {
    for (; counted < raw->begin; ++counted)
      if (all[counted] == '\n' || (all[counted] == '\r' && all.substr(counted, 2) != "\r\n"))
        ++number;
    const std::string_view text = all.substr(raw->begin, raw->end - raw->begin);
    Line line;
    line.next = PhysicalEnd(all, raw->end);
    const auto unreadable = [&](const char* what) {
      if (!ini.error_) ini.error_ = Error{number, what};
    };
    if (text.find('\0') != std::string_view::npos) unreadable("a NUL byte");
    if (raw->openQuote) unreadable("a double quote that is never closed");
    if (text.starts_with('[')) {
      if (text.find(']') == std::string_view::npos) unreadable("a section name must end with ']'");
      section = SectionName(text);
      line.isSection = true;
    } else if (raw->equals == std::string_view::npos) {
      if (!text.starts_with('#')) unreadable("expected \"key=value\", a [section] or a comment");
    } else if (const std::string_view key =
                   Trim(text.substr(0, raw->equals - raw->begin), kAsciiSpace);
               key.empty()) {
      unreadable("a key name is missing before '='");
    } else if (!key.starts_with('#')) {
      line.isEntry = true;
      line.key = IniName(key);
      line.value = {raw->equals + 1, raw->end};
    }
    line.section = section;
    ini.lines_.push_back(std::move(line));
  }
  return ini;
}

const IniText::Line* IniText::Find(std::string_view section, std::string_view key) const {
  // QSettings reads a section only when it finds it as the last of all, in its
  // order, that come at or before "section/key": "[Startup/1]" hides [Startup].
  const std::u16string prefix = Utf16(section) + u'/', target = prefix + Utf16(key);
  const Line* found = nullptr;
  for (const Line& line : lines_) {
    if (line.isEntry && line.section == section && line.key == key) found = &line;
    if (line.isSection && !section.empty() && !line.section.empty() && line.section != section) {
      const std::u16string other = Utf16(line.section) + u'/';
      if (prefix < other && other <= target) return nullptr;
    }
  }
  return found;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  const Line* line = Find(section, key);
  if (!line) return std::nullopt;
  return IniValue(View(line->value));
}

std::string_view IniText::LineEnding() const {
  const std::size_t at = bytes_.find_first_of("\r\n");
  if (at == std::string::npos) return "\n";
  return bytes_.compare(at, 2, "\r\n") == 0 ? "\r\n" : std::string_view(bytes_).substr(at, 1);
}

std::string IniText::With(std::string_view section, std::string_view key,
                          std::string_view value) const {
  // A line that cannot be read may be meant as a section or a key: an edit could
  // put the value where the user did not mean it.
  if (error_) throw Failure("the file has a line that cannot be read");
  const std::string encoded = Encoded(value);
  std::string out;
  if (const Line* line = Find(section, key)) {
    // Unchanged, however it was written ("12" in quotes, say): not a byte moves.
    if (IniValue(View(line->value)) == value) return bytes_;
    // The blanks around the old value stay, as the user spaced it.
    std::size_t begin = line->value.begin, end = line->value.end;
    while (begin < end && Blank(bytes_[begin])) ++begin;
    while (end > begin && Blank(bytes_[end - 1])) --end;
    out = bytes_.substr(0, begin) + encoded + bytes_.substr(end);
  } else {
    const std::string_view eol = LineEnding();
    const std::string entry = std::string(key) + "=" + encoded;
    const std::size_t textStart = bytes_.starts_with(kBom) ? kBom.size() : 0;
    // Into the section's last block: after its last key, or else right after its header.
    std::optional<std::size_t> at;
    if (section.empty()) at = textStart;
    for (const Line& line : lines_) {
      if (line.isSection) {
        if (line.section == section) at = line.next;
      } else if (line.isEntry && line.section == section && at) {
        at = line.next;
      }
    }
    const auto ended = [&](std::size_t end) { return end == textStart || Break(bytes_[end - 1]); };
    if (at) {
      out = bytes_.substr(0, *at) + (ended(*at) ? "" : std::string(eol)) + entry +
            (ended(*at) ? std::string(eol) : "") + bytes_.substr(*at);
    } else {
      out = bytes_;
      if (!ended(out.size())) out += eol;
      out += "[" + std::string(section) + "]" + std::string(eol) + entry + std::string(eol);
    }
  }
  // The guarantee, checked: the value reads back, once, and nothing else changed.
  const IniText again = Parse(out);
  if (again.error_ || again.Get(section, key) != std::string(value) ||
      again.Values(section, key) != Values(section, key))
    throw Failure("the value would not read back as it was written");
  return out;
}

// What every key but `section`/`key` reads as.
std::map<std::pair<std::string, std::string>, std::optional<std::string>> IniText::Values(
    std::string_view section, std::string_view key) const {
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> values;
  for (const Line& line : lines_)
    if (line.isEntry && !(line.section == section && line.key == key))
      values[{line.section, line.key}] = IniValue(View(line.value));
  return values;
}

}  // namespace zr806
