#pragma once
// Why a run gets no window when no display is named; Qt-free, so that the program
// can say it without loading anything of Qt's GUI.

namespace zr806 {

inline constexpr const char* kNoDisplay = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";

}  // namespace zr806
