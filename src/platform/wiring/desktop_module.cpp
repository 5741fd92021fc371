// The desktop front end as a module the program loads only when a display may be
// there, so that a headless run maps none of Qt's GUI libraries.
#include <memory>
#include <string>

#include "platform/qt/qt_shell_tray.h"
#include "platform/wiring/desktop.h"

extern "C" __attribute__((visibility("default"))) int zr806_desktop(
    int* argc, char** argv, zr806::DesktopServices* services, std::string* whyNot) {
  const zr806::FrontEnd front = zr806::ChooseFrontEnd(zr806::ParseCommandLine(*argc, argv));
  if (!front.desktop) {
    *whyNot = front.reason;
    return -1;
  }
  zr806::Notices& notices = services->notices;
  services->makeTray = [&notices]() -> std::unique_ptr<zr806::ShellTray> {
    return std::make_unique<zr806::qt::QtShellTray>(notices);
  };
  return zr806::RunDesktop(*argc, argv, *services);
}
