/*
 * Drives a tray object through Win32-style NOTIFYICONDATA records and checks both the
 * QSystemTrayIcon it creates and the window messages it sends back. Most tests build a TrayRig,
 * add its record with NIM_ADD, fetch the resulting Qt icon and emit its activated signal by hand.
 * The tray turns that signal into mouse codes posted to the rig's window handle, whose callback
 * stores them for comparison. Posted messages arrive only when the event loop runs, so
 * processEvents() has to come between an activation and the check of its messages. The last test
 * replaces the recording callback with the panel's own handler.
 */
#include "backends/qt/qt_shell_tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <vector>

#include "backends/console/memory_form.h"
#include "backends/qt/qt_handles.h"
#include "fakes/fakes.h"
#include "qt/qt_app.h"
#include "tray/tray_icon.h"

namespace zr806::qt {
namespace {

using test::App;

// QPixmap needs a live application object, so App() must have run before this is called.
QIcon RedIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::red);
  return QIcon(pixmap);
}

// Picture1 as the panel has it, the record the start-up steps fill from it, and
// the messages that reach its window handle.
struct TrayRig {
  // Members are built in declaration order: the application has to come first, because the pixmap
  // made for `icon` below needs it.
  QApplication& app = App();
  fake::CollectingNotices notices;
  QtShellTray tray{notices};
  std::vector<WindowMessage> received;
  // The callback captures `this`, so a rig must stay where it was built. `received` is declared
  // earlier and therefore outlives the handle that writes to it.
  OwnedWindowHandle window{[this](const WindowMessage& m) { received.push_back(m); }};
  OwnedIconHandle icon{RedIcon()};

  // A complete, acceptable record that tests copy and then spoil or vary one field at a time. The
  // callback number comes back as the message itself, uID as wParam and the mouse code as lParam.
  NOTIFYICONDATA Record() const {
    NOTIFYICONDATA r;
    r.cbSize = kNotifyIconDataSize;
    r.hWnd = window.get();
    r.uID = 1;
    r.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    r.uCallbackMessage = WM_MOUSEMOVE;
    r.hIcon = icon.get();
    r.szTip = TipField(kTrayTip);
    return r;
  }
  std::int32_t Call(std::uint32_t message, const NOTIFYICONDATA& r) {
    return tray.Shell_NotifyIconA(message, r.Bytes());
  }
  // Null while no icon is registered under the record's window and uID. The const is cast away
  // because tests emit the icon's signal.
  QSystemTrayIcon* Shown(const NOTIFYICONDATA& r) {
    return const_cast<QSystemTrayIcon*>(tray.Icon(r.hWnd, r.uID));
  }
  std::vector<std::uint32_t> MouseCodes() const {
    std::vector<std::uint32_t> codes;
    for (const auto& m : received) codes.push_back(m.lParam);
    return codes;
  }
};

TEST(QtShellTrayMapping, EachActivationIsAPressAndItsRelease) {
  using R = QSystemTrayIcon;
  // The second press of a double click is WM_LBUTTONDBLCLK in place of another WM_LBUTTONDOWN, yet
  // it still ends in an ordinary WM_LBUTTONUP. An unknown reason maps to an empty list, not to a
  // default button.
  const struct {
    R::ActivationReason reason;
    std::vector<std::uint32_t> codes;
  } cases[] = {
      {R::Trigger, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {R::DoubleClick, {WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {R::Context, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {R::MiddleClick, {WM_MBUTTONDOWN, WM_MBUTTONUP}},
      {R::Unknown, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MouseMessagesFor(c.reason), c.codes) << c.reason;
}

TEST(QtShellTrayMapping, TipIsTheTextUpToTheNul) {
  NOTIFYICONDATA r;
  r.szTip = TipField(kTrayTip);
  EXPECT_EQ(TipText(r), QStringLiteral("VOQ ZR806 Control Panel"));

  r.szTip.fill('x');  // no NUL at all: all 64 bytes
  EXPECT_EQ(TipText(r).size(), 64);
}

TEST(QtShellTray, AddShowsTheIconWithItsTipOnceAndDeleteRemovesIt) {
  TrayRig rig;
  const NOTIFYICONDATA r = rig.Record();
  ASSERT_EQ(rig.Call(NIM_ADD, r), 1);
  const QSystemTrayIcon* shown = rig.Shown(r);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->toolTip(), QStringLiteral("VOQ ZR806 Control Panel"));
  // The centre pixel of the 16 by 16 image shows that hIcon was resolved to the red icon and not
  // replaced by a blank one.
  EXPECT_EQ(shown->icon().pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));

  EXPECT_EQ(rig.Call(NIM_ADD, r), 0) << "added twice";
  // The same pointer means that the refused second add left the first icon in place.
  EXPECT_EQ(rig.Shown(r), shown);

  EXPECT_EQ(rig.Call(NIM_DELETE, r), 1);
  EXPECT_EQ(rig.Shown(r), nullptr);
  EXPECT_EQ(rig.Call(NIM_DELETE, r), 0) << "deleted twice";
  EXPECT_EQ(rig.Call(NIM_ADD, r), 1) << "added again after delete";
}

TEST(QtShellTray, RefusesRecordsItCannotShow) {
  TrayRig rig;
  const NOTIFYICONDATA good = rig.Record();
  // Each case starts from a fresh copy of the good record, so a refusal can only come from the one
  // change made.
  auto with = [&](auto change) {
    NOTIFYICONDATA r = good;
    change(r);
    return r;
  };
  const struct {
    const char* what;
    std::uint32_t message;
    NOTIFYICONDATA record;
  } cases[] = {
      {"cbSize 0", NIM_ADD, with([](auto& r) { r.cbSize = 0; })},
      {"cbSize of the wide record", NIM_ADD, with([](auto& r) { r.cbSize = 152; })},
      {"no window", NIM_ADD, with([](auto& r) { r.hWnd = 0; })},
      {"unknown icon handle", NIM_ADD, with([](auto& r) { r.hIcon = 0x7777; })},
      {"delete before add", NIM_DELETE, good},
      {"another message", 3, good},
  };
  // The cases share one rig, so the delete case depends on the earlier adds having left nothing
  // registered.
  for (const auto& c : cases) {
    EXPECT_EQ(rig.Call(c.message, c.record), 0) << c.what;
    EXPECT_EQ(rig.Shown(good), nullptr) << c.what;
  }
  // An unknown icon is ignored when the record does not name the icon.
  EXPECT_EQ(rig.Call(NIM_ADD, with([](auto& r) {
                       r.hIcon = 0x7777;
                       r.uFlags = NIF_TIP;
                     })),
            1);
}

TEST(QtShellTray, NoIconGivesABlankPlace) {
  TrayRig rig;
  NOTIFYICONDATA r = rig.Record();
  // Zero is accepted even with NIF_ICON still set, unlike an unknown non-zero handle such as
  // 0x7777, which is refused.
  r.hIcon = 0;
  ASSERT_EQ(rig.Call(NIM_ADD, r), 1);
  const QSystemTrayIcon* shown = rig.Shown(r);
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->icon().isNull());
}

TEST(QtShellTray, WithNoTrayTheUserIsToldOnce) {
  TrayRig rig;
  // App() keeps a QT_QPA_PLATFORM that is already set, so a run on a platform with a tray stops
  // here instead of failing on the notice count.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
  NOTIFYICONDATA r = rig.Record();
  ASSERT_EQ(rig.Call(NIM_ADD, r), 1);
  // A new uID makes this a second icon on the same window; with the old one the add would be
  // refused as a duplicate and prove nothing about the notice.
  r.uID = 2;
  ASSERT_EQ(rig.Call(NIM_ADD, r), 1);
  ASSERT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_NE(rig.notices.messages[0].find("no system tray"), std::string::npos);
}

TEST(QtShellTray, ActivationsArePostedToTheWindowAfterTheSignalReturns) {
  TrayRig rig;
  const NOTIFYICONDATA r = rig.Record();
  ASSERT_EQ(rig.Call(NIM_ADD, r), 1);
  QSystemTrayIcon* shown = rig.Shown(r);

  emit shown->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(rig.received.empty()) << "delivered inside the signal";
  // Emitted before the loop has run, so the check below also covers the order of two queued
  // activations.
  emit shown->activated(QSystemTrayIcon::DoubleClick);
  QCoreApplication::processEvents();
  ASSERT_EQ(rig.MouseCodes(), (std::vector<std::uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP,
                                                          WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  for (const auto& m : rig.received) {
    EXPECT_EQ(m.message, WM_MOUSEMOVE);
    EXPECT_EQ(m.wParam, 1u) << "uID";
  }

  // Messages already posted when the icon goes still arrive, as from the shell's queue.
  rig.received.clear();
  emit shown->activated(QSystemTrayIcon::Context);
  ASSERT_EQ(rig.Call(NIM_DELETE, r), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.MouseCodes(), (std::vector<std::uint32_t>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
}

// Qt's XEmbed icon window as Qt makes it: named so, and announcing the activation
// from inside the press.
class EmbeddedIcon final : public QWidget {
 public:
  explicit EmbeddedIcon(QSystemTrayIcon& icon) : icon_(icon) {
    setObjectName(QStringLiteral("QSystemTrayIconSys"));
  }
  // sendEvent() delivers at once, so the icon's signal fires inside the handler; processEvents()
  // then delivers what was posted, and callers can check right after. The last button argument is
  // the state after the event, hence NoButton for a release.
  void Send(QEvent::Type type, Qt::MouseButton button) {
    QMouseEvent event(type, QPointF(8, 8), QPointF(8, 8), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(this, &event);
    QCoreApplication::processEvents();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) emit icon_.activated(QSystemTrayIcon::Trigger);
    if (event->button() == Qt::RightButton) emit icon_.activated(QSystemTrayIcon::Context);
  }
  // QWidget's default handler calls mousePressEvent(), which would announce a Trigger here as
  // well.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) emit icon_.activated(QSystemTrayIcon::DoubleClick);
  }

 private:
  // Only the press and double-click handlers use this, so a release can still be sent after the
  // icon has been deleted.
  QSystemTrayIcon& icon_;
};

// On the XEmbed tray the activation comes at the press: the press is posted then,
// its release only when the button goes up on the icon.
TEST(QtShellTray, AnEmbeddedIconsReleaseIsPostedAtTheRelease) {
  using enum QEvent::Type;
  TrayRig rig;
  const NOTIFYICONDATA r = rig.Record();
  ASSERT_EQ(rig.Call(NIM_ADD, r), 1);
  EmbeddedIcon embedded(*rig.Shown(r));
  using Codes = std::vector<std::uint32_t>;

  embedded.Send(MouseButtonPress, Qt::LeftButton);
  EXPECT_EQ(rig.MouseCodes(), Codes{WM_LBUTTONDOWN});
  embedded.Send(MouseButtonRelease, Qt::LeftButton);
  EXPECT_EQ(rig.MouseCodes(), (Codes{WM_LBUTTONDOWN, WM_LBUTTONUP}));

  rig.received.clear();
  // The four events Qt delivers for one double click: press, release, double click, release.
  embedded.Send(MouseButtonPress, Qt::LeftButton);
  embedded.Send(MouseButtonRelease, Qt::LeftButton);
  embedded.Send(MouseButtonDblClick, Qt::LeftButton);
  EXPECT_EQ(rig.MouseCodes(), (Codes{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}));
  embedded.Send(MouseButtonRelease, Qt::LeftButton);
  EXPECT_EQ(rig.MouseCodes(),
            (Codes{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));

  // A release of a button whose press posted nothing, and one after the icon
  // went, post nothing.
  rig.received.clear();
  embedded.Send(MouseButtonRelease, Qt::RightButton);
  embedded.Send(MouseButtonPress, Qt::RightButton);
  ASSERT_EQ(rig.Call(NIM_DELETE, r), 1);
  embedded.Send(MouseButtonRelease, Qt::RightButton);
  EXPECT_EQ(rig.MouseCodes(), Codes{WM_RBUTTONDOWN});
}

TEST(QtShellTray, WithoutTheMessageFlagNothingIsPosted) {
  TrayRig rig;
  NOTIFYICONDATA r = rig.Record();
  // uCallbackMessage stays filled in, so it is the missing NIF_MESSAGE flag that silences the
  // icon.
  r.uFlags = NIF_ICON | NIF_TIP;
  ASSERT_EQ(rig.Call(NIM_ADD, r), 1);
  emit rig.Shown(r)->activated(QSystemTrayIcon::Trigger);
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.received.empty());
}

// The whole road: the record the start-up steps fill, a click on the icon, the
// message on Picture1's window, and the panel's handler.
TEST(QtShellTray, ALeftClickRestoresThePanelAndOtherButtonsDoNot) {
  App();
  fake::CollectingNotices notices;
  QtShellTray tray(notices);
  MemoryWindow panel;
  OwnedIconHandle icon(RedIcon());
  // Stands in for the recording callback of TrayRig: each message is unpacked into mouse-move
  // arguments and handed to the panel. `panel` is captured by reference and so must be declared
  // before the handle.
  OwnedWindowHandle handle([&](const WindowMessage& m) {
    const MouseMoveArgs a = MouseMoveFromMessage(m);
    BringBackOnRelease(panel, 0, 0, a.x, a.y);
  });
  MemoryPictureBox picture1(handle.get(), icon.get());
  AddTrayIcon(tray, picture1);
  QSystemTrayIcon* shown = const_cast<QSystemTrayIcon*>(tray.Icon(handle.get(), 1));
  ASSERT_NE(shown, nullptr);

  for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
    emit shown->activated(reason);
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel.Visible());
  EXPECT_EQ(panel.FocusCount(), 0);

  // Starting minimized makes the later check for Normal show a real change of state.
  panel.SetWindowState(WindowState::Minimized);
  emit shown->activated(QSystemTrayIcon::Trigger);
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel.Visible());
  EXPECT_EQ(panel.State(), WindowState::Normal);
  EXPECT_EQ(panel.FocusCount(), 1);

  // A double click on the shown panel: its first release came with the Trigger.
  emit shown->activated(QSystemTrayIcon::Trigger);
  emit shown->activated(QSystemTrayIcon::DoubleClick);
  QCoreApplication::processEvents();
  // One from the earlier click, plus one for each of the two activations here: 1 + 1 + 1 = 3.
  EXPECT_EQ(panel.FocusCount(), 3);

  RemoveTrayIcon(tray);
  EXPECT_EQ(tray.Icon(handle.get(), 1), nullptr);
}

}  // namespace
}  // namespace zr806::qt
