#pragma once
// The tray icon: the process-wide record, adding and removing the icon, and
// bringing the panel back when the icon is clicked.
#include <cstdint>

#include "platform/notify_icon_data.h"
#include "platform/shell_tray.h"
#include "platform/toolkit.h"

namespace zr806 {

inline constexpr const char* kTrayTip = "VOQ ZR806 Control Panel";

// The one record, from start-up to shutdown.
namespace Module1 {
extern NOTIFYICONDATA nid;
}

// szTip's 64 bytes: the tip, one NUL, then blanks.
std::array<char, 64> TipField(const char* tip);

// Start-up: fill the record, one guarded step per field, then add the icon.
void AddTrayIcon(ShellTray& shell, PictureBox& picture1);
// Shutdown: delete the icon the record describes.
void RemoveTrayIcon(ShellTray& shell);

// The shell's notification, carried in x: a left-button release brings the panel
// back, normal and focused; anything else does nothing.
void BringBackOnRelease(Window& panel, std::int16_t button, std::int16_t shift, float x, float y);

}  // namespace zr806
