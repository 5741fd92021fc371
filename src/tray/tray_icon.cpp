/*
 * Adds and removes the tray icon through one shared nid, and shows the panel again when the icon
 * is clicked. AddTrayIcon fills nid before NIM_ADD, and RemoveTrayIcon passes the same record.
 */
#include "tray/tray_icon.h"

#include <algorithm>
#include <cstring>

#include "state/guarded.h"

namespace zr806 {

NOTIFYICONDATA Module1::nid;

// Keeps at most 63 bytes and a NUL: a 5-byte tip has its NUL at index 5 and blanks from 6 to 63.
std::array<char, 64> TipField(const char* tip) {
  std::array<char, 64> field;
  field.fill(' ');
  const std::size_t n = std::min(std::strlen(tip), field.size() - 1);
  std::memcpy(field.data(), tip, n);
  field[n] = '\0';
  return field;
}

void AddTrayIcon(ShellTray& shell, PictureBox& picture1) {
  auto& nid = Module1::nid;
  StepSwallowingFailure([&] { nid.cbSize = kNotifyIconDataSize; });
  StepSwallowingFailure([&] { nid.hWnd = picture1.hWnd(); });
  StepSwallowingFailure([&] { nid.uID = 1; });
  StepSwallowingFailure([&] { nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP; });
  StepSwallowingFailure([&] { nid.uCallbackMessage = WM_MOUSEMOVE; });
  StepSwallowingFailure([&] { nid.hIcon = picture1.hIcon(); });
  StepSwallowingFailure([&] { nid.szTip = TipField(kTrayTip); });
  StepSwallowingFailure([&] { shell.Shell_NotifyIconA(NIM_ADD, nid.Bytes()); });
}

void RemoveTrayIcon(ShellTray& shell) { shell.Shell_NotifyIconA(NIM_DELETE, Module1::nid.Bytes()); }

void BringBackOnRelease(Window& panel, std::int16_t, std::int16_t, float x, float) {
  // The icon reports through WM_MOUSEMOVE, and x holds the event's number, not a position.
  if (x != static_cast<float>(WM_LBUTTONUP)) return;
  panel.SetVisible(true);
  panel.SetWindowState(WindowState::Normal);
  panel.SetFocus();
}

}  // namespace zr806
