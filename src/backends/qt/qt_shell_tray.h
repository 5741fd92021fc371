#pragma once
// The shell's notification area on Qt: each icon a record describes becomes a
// QSystemTrayIcon (StatusNotifierItem or the XEmbed tray, whichever the desktop
// offers), and its activations come back to the record's window as the mouse
// messages they stand for.
//
// Qt reports an activation once and never reports the pointer moving over the
// icon. Each activation stands for the press and release a window would have
// seen:
//
//   Trigger      (left click)           WM_LBUTTONDOWN, WM_LBUTTONUP
//   DoubleClick  (second left click)    WM_LBUTTONDBLCLK, WM_LBUTTONUP
//   Context      (right click)          WM_RBUTTONDOWN, WM_RBUTTONUP
//   MiddleClick  (middle click)         WM_MBUTTONDOWN, WM_MBUTTONUP
//   Unknown                             nothing
//
// A StatusNotifierItem host asks for the activation when the button is released:
// both messages are posted at once. On the XEmbed tray Qt's icon window reports
// it at the press; there the press is posted then, and the release when that
// window sees the button go up (IconPresses). A double click comes as Trigger
// then DoubleClick, so the window sees down, up, double-click, up, the order a
// window sees for a double click. No WM_MOUSEMOVE is ever sent.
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
#include <optional>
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

// Splits an XEmbed icon's activation at its press from the release that follows.
// Qt's icon window takes the press and announces the activation from inside it,
// so an activation that comes while a press on such a window is delivered
// belongs to that window's icon; its release message waits for the release.
class IconPresses {
 public:
  using Key = std::pair<std::uint32_t, std::uint32_t>;  // hWnd, uID

  // A press (or a double click's second press) reaches an icon window.
  void Pressed(const void* window, Qt::MouseButton button);
  // Any other mouse event on an icon window: its press, if any, is over.
  void NotPressing() { pressing_ = nullptr; }
  // The messages an activation of `key`'s icon stands for that are due now.
  std::vector<std::uint32_t> Activated(Key key, QSystemTrayIcon::ActivationReason reason);
  // The release on an icon window: the icon and its message, when a press there
  // posted its first half.
  std::optional<std::pair<Key, std::uint32_t>> Released(const void* window, Qt::MouseButton button);
  void Forget(Key key);  // the icon is gone

 private:
  struct Due {
    Key key;
    std::uint32_t message;
  };
  const void* pressing_ = nullptr;
  Qt::MouseButton button_ = Qt::NoButton;
  std::map<std::pair<const void*, int>, Due> releases_;  // by window and button
};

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
  void Activated(Key key, QSystemTrayIcon::ActivationReason reason);
  void Post(Key key, std::uint32_t mouse) const;

  Notices& notices_;
  NoticeLatch noTray_;
  std::unique_ptr<QObject> tipTitles_;
  IconPresses presses_;
  std::unique_ptr<QObject> iconClicks_;
  std::map<Key, Entry> icons_;
};

}  // namespace zr806::qt
