#pragma once
#include <string>

namespace zr806 {

// The desktop session's name for the sockets that meet in it: the X display
// without its screen, else the Wayland display; empty when there is neither.
std::string SessionName(const char* display, const char* waylandDisplay);

}  // namespace zr806
