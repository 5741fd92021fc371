#pragma once
// The settings file's grammar, for reading and for editing, so that a value
// stored is the value read back and nothing else in the file changes. It is the
// grammar of QSettings' INI files, which wrote these files before and which users
// follow by hand, read as QSettings reads it:
//
//   ; a comment, up to the line's end; a ';' outside double quotes starts one
//   [Section] anything after the first ']' is ignored: "[Startup] # timing"
//   key = value
//
// Lines end in "\n", "\r\n" or "\r"; a backslash at a line's end joins the next
// line to it; a double quote runs across line ends until it closes. A line
// starting with '#' is a comment only as a line of its own: after a value, '#' is
// part of the value. Blanks around names and values do not count. Names are
// %XX- or %UXXXX-escaped and match exactly ("[Start%75p]" is "Startup");
// "[General]" is the section of the keys before the first header, "". A value
// takes the escapes \a \b \f \n \r \t \v \" \' \? \\, \xHH... and octal \NNN;
// double quotes keep blanks, ';' and ','; an unquoted ',' makes a list, read as
// its items joined by ','. "@Variant(...)" with a number, a text or a byte
// array, "@String(...)", "@ByteArray(...)" and "@@" read as QSettings reads them,
// "@Invalid()" as absent. A value ends at a NUL. A key given twice reads as its
// last occurrence. As in QSettings, a section that sorts between a section and
// one of its keys hides that key: "[Startup/1]" hides Startup's UpdatePeriod.
//
// What QSettings reads from a line it flags, this reads too, but such a line,
// and one that QSettings reads oddly, is an error: a line that is none of the
// above, a '[' with no ']', a key with no name, a double quote never closed, a
// NUL. The first is the text's error, and a text with one is never edited.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr806 {

class IniText {
 public:
  struct Error {
    int line;          // 1-based
    std::string what;  // for the user
  };

  // The text parsed, and the first line that cannot be read, if any.
  static IniText Parse(std::string bytes);
  const std::optional<Error>& error() const { return error_; }

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // The whole text with `key` in `section` set to `value`, every other byte as it
  // was: the occurrence Get reads is edited in place, a new key goes after the
  // section's last key, a new section at the end. Throws Failure for a value no
  // line can hold (a line break, a NUL) and for a text with an error.
  std::string With(std::string_view section, std::string_view key, std::string_view value) const;

  const std::string& bytes() const { return bytes_; }

 private:
  // Offsets into bytes_, so that a copy or move of the text keeps them right.
  struct Span {
    std::size_t begin = 0, end = 0;
  };
  struct Line {
    std::size_t next;     // where the line after this one's physical end starts
    std::string section;  // the name of the section the line is in, unescaped
    bool isSection = false;
    bool isEntry = false;
    std::string key;  // an entry's, unescaped
    Span value;       // an entry's, raw: from after its '=' to the line's end
  };

  std::string_view View(Span s) const {
    return std::string_view(bytes_).substr(s.begin, s.end - s.begin);
  }

  const Line* Find(std::string_view section, std::string_view key) const;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> Values(
      std::string_view exceptSection, std::string_view exceptKey) const;
  std::string_view LineEnding() const;

  std::string bytes_;
  std::vector<Line> lines_;
  std::optional<Error> error_;
};

}  // namespace zr806
