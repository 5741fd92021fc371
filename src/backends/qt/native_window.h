#pragma once
// What Qt leaves out about the native window and the display.
#include <QWidget>
#include <optional>
#include <string>

namespace zr806::qt {

// Keeps a top-level window out of the taskbar. On X11 that is
// _NET_WM_STATE_SKIP_TASKBAR on the native window, which the window manager
// drops when the window is unmapped: call this before every show. Qt merges its
// own states into the property it finds. Elsewhere (Wayland, offscreen) there is
// no such request, and this does nothing.
void KeepOutOfTaskbar(QWidget& window);

// The platform Qt would use, and whether it can run here. Checked before the
// application is created, because Qt aborts when it cannot reach its display,
// or cannot find the platform the command line names.
struct DisplayProbe {
  bool usable = false;
  std::string platform;  // for QT_QPA_PLATFORM; empty to leave Qt's choice alone
  std::string reason;    // why not, for the user, when not usable
};
// What the command line asks of Qt, as given; each empty when not asked.
struct DisplayRequest {
  std::optional<std::string> platform;            // -platform NAME[:OPTIONS][;...]
  std::optional<std::string> display;             // -display DISPLAY
  std::optional<std::string> platformPluginPath;  // -platformpluginpath PATH
};
DisplayProbe ProbeDisplay(const DisplayRequest& line);

}  // namespace zr806::qt
