#pragma once
// A text as a message quotes it: in double quotes, exactly as written but for
// control characters (as \xNN) and a cut after 60 bytes.
#include <string>
#include <string_view>

namespace zr806 {

std::string Quoted(std::string_view text);

}  // namespace zr806
