#pragma once
// Values and names in the settings file, decoded as QSettings decodes them (see
// ini_text.h for the forms).
#include <optional>
#include <string>
#include <string_view>

namespace zr806 {

// The text QSettings reads from a value's raw text (after its '=', to the line's
// end): escapes and quotes undone, a list's items joined by ',', the '@' forms
// read, cut at a NUL; nothing for "@Invalid()".
std::optional<std::string> IniValue(std::string_view raw);

// A section's or key's name as QSettings reads it: %XX and %UXXXX undone, '\\' as '/'.
std::string IniName(std::string_view raw);

// UTF-8 as QString reads it, a bad sequence as U+FFFD.
std::u16string Utf16(std::string_view bytes);

}  // namespace zr806
