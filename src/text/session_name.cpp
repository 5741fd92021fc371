/*
 * Builds a session name from the display strings, keeping letters, digits, '-' and '.' and turning
 * other characters into '_'.
 */
#include "text/session_name.h"

namespace zr806 {

std::string SessionName(const char* display, const char* waylandDisplay) {
  std::string name;
  if (display && *display) {
    name = display;
    // ":0" and ":0.0" are one session.
    const auto colon = name.rfind(':');
    const auto dot = name.rfind('.');
    // Only a dot after the last colon is cut: ":0.0" ends as "_0", "my.host:0" as "my.host_0".
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) name.erase(dot);
  } else if (waylandDisplay && *waylandDisplay) {
    name = waylandDisplay;
  }
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    if (!plain) c = '_';
  }
  return name;
}

}  // namespace zr806
