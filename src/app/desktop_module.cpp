// The desktop front end as a module the program loads only when a display may be
// there, so that a headless run maps none of Qt's GUI libraries.
#include <memory>
#include <string>

#include "app/desktop.h"
#include "backends/qt/qt_shell_tray.h"

extern "C" __attribute__((visibility("default"))) int zr806_desktop(
    int* argc, char** argv, const zr806::DesktopStart* start, zr806::DesktopServices* services,
    std::string* whyNot) {
  const zr806::FrontEnd front = zr806::ChooseFrontEnd(*start);
  if (!front.desktop) {
    *whyNot = front.reason;
    return -1;
  }
  zr806::Notices& notices = services->notices;
  // A GUI thread at real-time priority would hold the CPU through every repaint
  // and input method, and locked memory would pin all of Qt's libraries. Held
  // with the board's notices: a start that only shows the panel says nothing.
  zr806::Notices& held = services->boardNotices ? *services->boardNotices : notices;
  if (start->line.realtimePriority || start->line.lockMemory)
    held.Tell(
        "-P and -m are for the headless program and the access service; the desktop "
        "runs at ordinary priority with ordinary memory.");
  services->makeTray = [&notices]() -> std::unique_ptr<zr806::ShellTray> {
    return std::make_unique<zr806::qt::QtShellTray>(notices);
  };
  return zr806::RunDesktop(*argc, argv, *services);
}
