/*
 * Turns notify-icon records into QSystemTrayIcon objects keyed by window handle and id, and turns
 * their activations back into posted mouse messages. An add stores a blank entry, applies the
 * fields the record's flags name, and shows the icon only if that worked. An activation goes
 * through the press tracker, which may hold back the release message until the application-wide
 * event filter sees the button go up. Both routes end in one posting function that looks the icon
 * up again. The filter and the activation handler share the tracker without a lock, so both must
 * run on the application's thread.
 */
#include "backends/qt/qt_shell_tray.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>

#include "backends/qt/qt_handles.h"

namespace zr806::qt {

namespace {

// X offers no way to read a tip from outside the program, so each tip window
// carries its text as its title too (tip windows never reach a window list).
class TipTitles final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("qtooltip_label"))
      if (auto* tip = qobject_cast<QLabel*>(watched)) tip->setWindowTitle(tip->text());
    return false;
  }
};

// Watches the mouse on Qt's XEmbed icon windows (Qt names them so), before each
// window handles the event itself.
class IconClicks final : public QObject {
 public:
  IconClicks(IconPresses& presses, std::function<void(IconPresses::Key, std::uint32_t)> post)
      : presses_(presses), post_(std::move(post)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Other events, mouse moves included, pass through and leave the current press as it is.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease)
      return false;
    if (!watched->isWidgetType() || watched->objectName() != QLatin1String("QSystemTrayIconSys"))
      return false;
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    if (type != QEvent::MouseButtonRelease) {
      // Recorded before the window handles the press, because the activation is announced from
      // inside that handling and IconPresses::Activated needs to know the window and button by
      // then.
      presses_.Pressed(watched, button);
      return false;
    }
    // A release ends the press even when no activation came of it; otherwise a later activation
    // that belongs to no press would have its release message held back.
    presses_.NotPressing();
    if (const auto due = presses_.Released(watched, button)) post_(due->first, due->second);
    return false;
  }

 private:
  IconPresses& presses_;
  std::function<void(IconPresses::Key, std::uint32_t)> post_;
};

// A record with no icon still gets its place in the tray, blank, as the shell gives it.
QIcon BlankIcon() {
  // An icon made from a real pixmap is not null, even when fully transparent, so a record with
  // hIcon 0 passes the null check in Apply.
  QPixmap blank(16, 16);
  blank.fill(Qt::transparent);
  return QIcon(blank);
}

// Qt docks into an XEmbed tray that starts later, but looks for a
// StatusNotifierItem host only once, at start; off X11 that host is the only kind.
std::string NoTrayNotice() {
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    return "this desktop has no system tray yet; the icon will appear when one starts, "
           "and until then starting zr806 again brings up the panel.";
  return "this desktop has no system tray, so the icon cannot be shown; starting zr806 "
         "again brings up the panel.";
}

}  // namespace

std::vector<std::uint32_t> MouseMessagesFor(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case QSystemTrayIcon::DoubleClick:
      return {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
    case QSystemTrayIcon::Context:
      return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case QSystemTrayIcon::MiddleClick:
      return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    case QSystemTrayIcon::Unknown:
      break;
  }
  return {};
}

QString TipText(const NOTIFYICONDATA& record) {
  const std::string tip = record.Tip();
  return QString::fromLatin1(tip.data(), static_cast<qsizetype>(tip.size()));
}

void IconPresses::Pressed(const void* window, Qt::MouseButton button) {
  pressing_ = window;
  button_ = button;
}

// For a left click on an XEmbed icon, the filter has stored the window and the left button, and
// Trigger gives down and up. The up is parked under that window and button, and only the down is
// returned. With no press under way, as with a StatusNotifierItem host, both come back at once.
std::vector<std::uint32_t> IconPresses::Activated(Key key,
                                                  QSystemTrayIcon::ActivationReason reason) {
  std::vector<std::uint32_t> messages = MouseMessagesFor(reason);
  if (!pressing_ || messages.empty()) return messages;
  // Assignment replaces an entry whose release never arrived, so one window and button never owe
  // more than one message.
  releases_[{pressing_, button_}] = {key, messages.back()};
  // One press takes one activation: a second one before the next press gets its full list instead
  // of overwriting the parked release.
  pressing_ = nullptr;
  messages.pop_back();
  return messages;
}

std::optional<std::pair<IconPresses::Key, std::uint32_t>> IconPresses::Released(
    const void* window, Qt::MouseButton button) {
  const auto it = releases_.find({window, button});
  if (it == releases_.end()) return std::nullopt;
  const Due due = it->second;
  releases_.erase(it);
  return std::pair{due.key, due.message};
}

// Without this, a parked release could be posted to a new icon added later under the same hWnd and
// uID.
void IconPresses::Forget(Key key) {
  std::erase_if(releases_, [&](const auto& entry) { return entry.second.key == key; });
}

// With no QApplication neither filter is made, and the null tipTitles_ then makes
// Shell_NotifyIconA return 0 for every call. The filters need no explicit removal, as Qt drops a
// filter object when it is destroyed.
QtShellTray::QtShellTray(Notices& notices) : notices_(notices) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    tipTitles_ = std::make_unique<TipTitles>();
    app->installEventFilter(tipTitles_.get());
    iconClicks_ = std::make_unique<IconClicks>(
        presses_, [this](IconPresses::Key key, std::uint32_t mouse) { Post(key, mouse); });
    app->installEventFilter(iconClicks_.get());
  }
}

// Icons go first: their windows belong to the application, which outlives us.
QtShellTray::~QtShellTray() { icons_.clear(); }

std::int32_t QtShellTray::Shell_NotifyIconA(
    std::uint32_t message, std::span<const std::uint8_t, kNotifyIconDataSize> bytes) {
  const auto record = NOTIFYICONDATA::FromBytes(bytes);
  if (!record || record->hWnd == 0 || !tipTitles_) return 0;
  switch (message) {
    case NIM_ADD:
      return Add(*record) ? 1 : 0;
    case NIM_DELETE:
      return Delete(*record) ? 1 : 0;
    default:
      return 0;
  }
}

const QSystemTrayIcon* QtShellTray::Icon(std::uint32_t hWnd, std::uint32_t uID) const {
  const auto it = icons_.find({hWnd, uID});
  return it == icons_.end() ? nullptr : it->second.icon.get();
}

// Icons are tried in map order, lowest hWnd first and then lowest uID, and those not visible are
// passed over.
bool QtShellTray::ShowBalloon(const QString& text, Severity severity) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  for (auto& [key, entry] : icons_) {
    if (!entry.icon->isVisible()) continue;
    entry.icon->showMessage(
        QStringLiteral("zr806"), text,
        severity == Severity::Error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning);
    return true;
  }
  return false;
}

bool QtShellTray::Add(const NOTIFYICONDATA& record) {
  const Key key{record.hWnd, record.uID};
  if (icons_.contains(key)) return false;
  Entry entry{record, std::make_unique<QSystemTrayIcon>()};
  // The stored copy starts with no flags, and Apply sets them again for the fields it takes, so
  // Post sees NIF_MESSAGE only once the callback message has been applied.
  entry.record.uFlags = 0;
  // Set before Apply, so that a record without NIF_ICON still has a picture to show.
  entry.icon->setIcon(BlankIcon());
  QObject::connect(
      entry.icon.get(), &QSystemTrayIcon::activated,
      [this, key](QSystemTrayIcon::ActivationReason reason) { Activated(key, reason); });
  auto& added = icons_.emplace(key, std::move(entry)).first->second;
  // Apply finds the entry by key, so it must already be in the map. On failure it is taken out
  // again before the icon was ever shown.
  if (!Apply(record)) {
    icons_.erase(key);
    return false;
  }
  // Shown even with no tray yet: Qt docks the icon when a tray appears.
  added.icon->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) noTray_.Tell(notices_, NoTrayNotice());
  return true;
}

// The icon comes first because it is the only field that can be refused: when this returns false,
// nothing in the entry has changed.
bool QtShellTray::Apply(const NOTIFYICONDATA& record) {
  const auto it = icons_.find({record.hWnd, record.uID});
  if (it == icons_.end()) return false;
  Entry& entry = it->second;
  if (record.uFlags & NIF_ICON) {
    const QIcon icon = record.hIcon == 0 ? BlankIcon() : IconFromHandle(record.hIcon);
    if (icon.isNull()) return false;
    entry.icon->setIcon(icon);
    entry.record.hIcon = record.hIcon;
  }
  if (record.uFlags & NIF_TIP) {
    entry.icon->setToolTip(TipText(record));
    entry.record.szTip = record.szTip;
  }
  if (record.uFlags & NIF_MESSAGE) entry.record.uCallbackMessage = record.uCallbackMessage;
  // Flags are added to those already set, and bits other than these three are not stored.
  entry.record.uFlags |= record.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  return true;
}

bool QtShellTray::Delete(const NOTIFYICONDATA& record) {
  presses_.Forget({record.hWnd, record.uID});
  return icons_.erase({record.hWnd, record.uID}) > 0;
}

void QtShellTray::Activated(Key key, QSystemTrayIcon::ActivationReason reason) {
  for (const std::uint32_t mouse : presses_.Activated(key, reason)) Post(key, mouse);
}

// Queues one message for the record's window. With hWnd 0x00010000 and uID 1, a left release
// arrives there as uCallbackMessage with wParam 1 and lParam WM_LBUTTONUP. An icon that is gone,
// or whose record named no callback message, posts nothing.
void QtShellTray::Post(Key key, std::uint32_t mouse) const {
  const auto it = icons_.find(key);
  if (it == icons_.end() || !(it->second.record.uFlags & NIF_MESSAGE)) return;
  const NOTIFYICONDATA& record = it->second.record;
  PostWindowMessage(record.hWnd, {record.uCallbackMessage, record.uID, mouse});
}

}  // namespace zr806::qt
