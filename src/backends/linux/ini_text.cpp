#include "backends/linux/ini_text.h"

#include "platform/failure.h"
#include "text/conversions.h"

namespace zr806 {
namespace {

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

// The name in "[name]", which a comment may follow: "[Startup] ; main". The name
// ends at the first ']' with nothing but a comment after it, so "[a]b]" is "a]b".
std::optional<std::string_view> SectionName(std::string_view text) {
  for (std::size_t close = text.find(']'); close != std::string_view::npos;
       close = text.find(']', close + 1)) {
    const std::string_view rest = Trim(text.substr(close + 1));
    if (rest.empty() || rest.front() == ';') return Trim(text.substr(1, close - 1));
  }
  return std::nullopt;
}

// The value as a line holds it: raw where that reads back as itself, else quoted.
std::string Encoded(std::string_view value) {
  if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    throw Failure("a value with a line break or a NUL cannot be stored");
  if (Trim(value) != value || Unquoted(value) != value || value.find(';') != std::string_view::npos)
    return "\"" + std::string(value) + "\"";
  return std::string(value);
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

IniText IniText::Parse(std::string bytes) {
  IniText ini;
  ini.bytes_ = std::move(bytes);
  const std::string_view all = ini.bytes_;
  Span section;
  // After a header that cannot be read, keys belong to no section we could name:
  // read as the section before, they could override its values.
  bool lost = false;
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
    const auto span = [&](std::string_view part) {
      return Span{offset(part), offset(part) + part.size()};
    };
    // Skipped, the rest read; the first is what the user is told.
    const auto unreadable = [&](const char* what) {
      if (!ini.error_) ini.error_ = Error{number, what};
      if (text.starts_with('[')) lost = true;
    };
    if (raw.find('\0') != std::string_view::npos) {
      unreadable("a NUL byte");
    } else if (text.empty() || text.front() == ';' || text.front() == '#') {
      // blank or comment
    } else if (text.front() == '[') {
      const auto name = SectionName(text);
      if (!name) {
        unreadable("a section name must end with ']'");
      } else {
        section = span(*name);
        lost = false;
        line.isSection = true;
      }
    } else if (const std::size_t equals = text.find('='); equals == std::string_view::npos) {
      unreadable("expected \"key=value\", a [section] or a comment");
    } else if (const std::string_view key = Trim(text.substr(0, equals)); key.empty()) {
      unreadable("a key name is missing before '='");
    } else if (!lost) {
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
  for (const Line& line : lines_)
    if (line.isEntry && View(line.section) == section && View(line.key) == key) found = &line;
  return found;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  const Line* line = Find(section, key);
  if (!line) return std::nullopt;
  return std::string(Unquoted(View(line->value)));
}

std::string_view IniText::LineEnding() const {
  for (const Line& line : lines_)
    if (line.next > line.content.end) return View({line.content.end, line.next});
  return "\n";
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
    if (Unquoted(View(line->value)) == value) return bytes_;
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
        if (View(line.section) == section) at = line.next;
      } else if (line.isEntry && View(line.section) == section && at) {
        at = line.next;
      }
    }
    if (at) {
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
  if (again.error_ || again.Get(section, key) != std::string(value))
    throw Failure("the value would not read back as it was written");
  return out;
}

}  // namespace zr806
