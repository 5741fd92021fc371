#pragma once
// Whether a display can be used, found out before Qt is asked to: Qt aborts when
// the platform it is told to use cannot start.
#include <string>

namespace zr806::qt {

enum class DisplayState { kUsable, kUnreachable, kNoSuchScreen };

struct X11Check {
  DisplayState state = DisplayState::kUnreachable;
  int screen = 0;  // the one the name asks for
};

// Connects to the X display (":1", ":1.1", "host:0") and checks its screen.
X11Check CheckX11(const std::string& display);

// Whether a Wayland compositor listens at the name (relative to XDG_RUNTIME_DIR,
// or an absolute path).
bool CanReachWayland(const std::string& display);

}  // namespace zr806::qt
