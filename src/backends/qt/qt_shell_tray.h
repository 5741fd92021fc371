#pragma once
// The shell's notification area on Qt: each icon a record describes becomes a
// QSystemTrayIcon (StatusNotifierItem or the XEmbed tray, whichever the desktop
// offers), and its activations come back to the record's window as the mouse
// messages they stand for.
//
// Qt reports an activation once, on the button press, and never reports the
// pointer moving over the icon. A window that waits for a button release would
// never hear of a click, so each activation is posted as the press and release a
// window would have seen:
//
//   Trigger      (left press)           WM_LBUTTONDOWN, WM_LBUTTONUP
//   DoubleClick  (second left press)    WM_LBUTTONDBLCLK, WM_LBUTTONUP
//   Context      (right press)          WM_RBUTTONDOWN, WM_RBUTTONUP
//   MiddleClick  (middle press)         WM_MBUTTONDOWN, WM_MBUTTONUP
//   Unknown                             nothing
//
// A double click comes as Trigger then DoubleClick, so the window sees down, up,
// double-click, up: the order a window sees for a double click, with the first
// release arriving with the first press. No WM_MOUSEMOVE is ever sent.
//
// Messages are posted, never sent: they reach the window later on the loop
// thread, outside Qt's signal, so a handler may delete the icon or show windows
// without re-entering the tray code.
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/notices.h"
#include "platform/notify_icon_data.h"
#include "platform/shell_tray.h"

namespace zr806::qt {

// The mouse messages an activation stands for, in the order they are posted.
std::vector<std::uint32_t> MouseMessagesFor(QSystemTrayIcon::ActivationReason reason);

// szTip as text: the bytes up to the first NUL (the program's tip is ASCII).
QString TipText(const NOTIFYICONDATA& record);

// Needs a QApplication, and must be destroyed before it.
class QtShellTray final : public ShellTray {
 public:
  explicit QtShellTray(Notices& notices);
  ~QtShellTray() override;
  QtShellTray(const QtShellTray&) = delete;
  QtShellTray& operator=(const QtShellTray&) = delete;

  // NIM_ADD shows a new icon (hWnd and uID name it): icon from hIcon through the
  // icon handles, tip from szTip, activations posted as uCallbackMessage to hWnd
  // with uID in wParam and the mouse message in lParam; each only when uFlags
  // names it. NIM_DELETE removes the icon.
  // Returns 1 on success and 0 when the record's cbSize is not 88, hWnd is 0,
  // hIcon is neither 0 nor a known icon handle, the icon already exists (add) or
  // does not (delete), the message is another, or there is no
  // QApplication. With no tray on the desktop an add still succeeds: the user is
  // told once, and on X11 the icon appears when a tray starts.
  std::int32_t Shell_NotifyIconA(
      std::uint32_t message, std::span<const std::uint8_t, kNotifyIconDataSize> record) override;

  // A balloon from the first icon the tray shows; false when it shows none.
  bool ShowBalloon(const QString& text, Severity severity);

  // The icon that (hWnd, uID) names, or null.
  const QSystemTrayIcon* Icon(std::uint32_t hWnd, std::uint32_t uID) const;

 private:
  using Key = std::pair<std::uint32_t, std::uint32_t>;
  struct Entry {
    NOTIFYICONDATA record;
    std::unique_ptr<QSystemTrayIcon> icon;
  };

  bool Add(const NOTIFYICONDATA& record);
  // What uFlags names, all or nothing, onto an icon already in the map.
  bool Apply(const NOTIFYICONDATA& record);
  bool Delete(const NOTIFYICONDATA& record);
  void Activated(Key key, QSystemTrayIcon::ActivationReason reason) const;

  Notices& notices_;
  NoticeLatch noTray_;
  std::unique_ptr<QObject> tipTitles_;
  std::map<Key, Entry> icons_;
};

}  // namespace zr806::qt
