#pragma once
// The settings file's grammar, for reading and for editing, so that a value
// stored is the value read back and nothing else in the file changes.
//
//   ; a comment (or # ...), on a line of its own
//   [Section]   ; a comment
//   key = value ; a comment
//
// Lines end in "\n" or "\r\n". Blanks around names and values do not count. A
// value is the text after the first '=' up to a ';' outside double quotes, which
// starts a comment; it is taken literally (backslashes, commas, %xx and all),
// except that a value wrapped in double quotes is the text between them: that is
// how a value with blanks at its ends or a ';' is written. Section and key names
// match exactly. A key given twice reads as its last occurrence. Keys before the
// first section belong to section "".
//
// A line that is none of these (or holds a NUL) cannot be read. The rest of the
// text is read all the same, except the keys under a section header that cannot
// be read; the first such line is the text's error, and a text with one is never
// edited.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
    Span content;      // the line without its ending
    std::size_t next;  // where the next line starts
    Span section;      // the name of the section the line is in
    bool isSection = false;
    bool isEntry = false;
    Span key, value;  // an entry's, blanks trimmed; the value raw
  };

  std::string_view View(Span s) const {
    return std::string_view(bytes_).substr(s.begin, s.end - s.begin);
  }

  const Line* Find(std::string_view section, std::string_view key) const;
  std::string_view LineEnding() const;

  std::string bytes_;
  std::vector<Line> lines_;
  std::optional<Error> error_;
};

}  // namespace zr806
