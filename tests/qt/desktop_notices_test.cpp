#include "backends/qt/desktop_notices.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/board_choice.h"
#include "backends/console/memory_form.h"
#include "backends/linux/port_board.h"
#include "backends/qt/qt_handles.h"
#include "backends/qt/qt_shell_tray.h"
#include "backends/timers/timer_scheduler.h"
#include "clock/clock_cycle.h"
#include "dbus/notification_standin.h"
#include "fakes/fakes.h"
#include "qt/qt_app.h"
#include "settings/settings.h"
#include "tray/tray_icon.h"

namespace zr806::qt {
namespace {

using test::App;
using test::NotificationStandIn;
using test::RunLoopUntil;

// A bus of the test's own: its own dbus-daemon, ended by its process id.
class PrivateBus {
 public:
  // Any failure here leaves address_ empty, which ok() reports, so callers must check it before
  // relying on Connect().
  PrivateBus() {
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(test::PrivateBusConfig(QStringLiteral("unix:dir=") + dir_.path()).toUtf8());
    file.close();
    // Without forking, the daemon stays the process that QProcess holds, so the destructor's
    // terminate() reaches it. The printed address is the first line on its stdout.
    daemon_.start(QStringLiteral("dbus-daemon"), {u"--nofork"_qs, u"--print-address=1"_qs,
                                                  QStringLiteral("--config-file=") + config});
    if (daemon_.waitForReadyRead(20000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    // Qt keeps connections in a process-wide table by name, so dropping the QDBusConnection
    // objects would not remove them. Removing them also frees the names, which the next PrivateBus
    // uses again from 0.
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(10000);
  }
  bool ok() const { return !address_.isEmpty(); }
  // A connection of its own, as another program would have.
  QDBusConnection Connect() {
    // Numbered by the count so far: zr806-test-0, then zr806-test-1. A repeated name would hand
    // back the existing connection instead of a separate one.
    names_ << QStringLiteral("zr806-test-%1").arg(names_.size());
    return QDBusConnection::connectToBus(address_, names_.back());
  }

 private:
  // Declared before the daemon, so the directory holding its socket and configuration is deleted
  // after the process object is gone.
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

struct Shown {
  QString body;
  int urgency;
  bool operator==(const Shown&) const = default;
};
// Lets a failed expectation print the urgency and text.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << s.urgency << " " << s.body.toStdString();
}

// Member order matters: the application exists before the bus and the service, and the service is
// destroyed before the bus. Objects from Make() call back into the rig, so they must be destroyed
// before it.
struct BusRig {
  QApplication& app = App();
  PrivateBus bus;
  NotificationStandIn service;
  std::vector<QString> balloons;
  explicit BusRig(QStringList capabilities = {u"body"_qs}) : service(std::move(capabilities)) {}

  bool Serve() { return bus.ok() && service.Serve(bus.Connect()); }
  std::unique_ptr<DesktopNotices> Make() {
    return std::make_unique<DesktopNotices>(bus.Connect(), [this](const QString& text, Severity) {
      balloons.push_back(text);
      // True means the balloon was shown, so the text need not be kept for another try.
      return true;
    });
  }
  // `n` is the total since the rig was made, not the number of new arrivals. On a timeout it
  // returns what there is, so callers check the size before indexing.
  std::vector<Shown> WaitFor(std::size_t n) {
    RunLoopUntil([&] { return service.received.size() >= n; }, 20000);
    std::vector<Shown> shown;
    for (const auto& r : service.received) shown.push_back({r.body, r.urgency});
    return shown;
  }
};

// Each of the program's notices, from the part that tells it, reaches the
// service: errors critical, warnings normal, told before the service has
// answered or after.
TEST(DesktopNotices, EachNoticeReachesTheNotificationService) {
  BusRig rig;
  ASSERT_TRUE(rig.Serve()) << "no private bus";
  auto notices = rig.Make();
  fake::ManualClock mono;
  std::ostringstream dryRun;

  // The loop first runs in WaitFor below, so these three notices are told before it and the
  // remaining four after it.
  BoardConfig simulated;
  ChooseBoard({simulated, ""}, mono, *notices, dryRun);
  ChooseBoard({std::nullopt, "/etc/zr806/board.conf, line 2: unknown setting"}, mono, *notices,
              dryRun);
  PortBoard port(0x300, "/nonexistent/zr806-port", *notices);
  EXPECT_ANY_THROW(port.BoardOpen());
  ASSERT_EQ(rig.WaitFor(3).size(), 3u);

  {  // The offscreen platform has no tray.
    QtShellTray tray(*notices);
    OwnedWindowHandle window{[](const WindowMessage&) {}};
    NOTIFYICONDATA r;
    r.cbSize = kNotifyIconDataSize;
    r.hWnd = window.get();
    r.uID = 1;
    r.uFlags = NIF_TIP;
    r.szTip = TipField(kTrayTip);
    // Adding the icon answers 1 even without a tray; the notice is what reports the lack of one.
    EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, r.Bytes()), 1);
  }

  PanelState s;
  TimerScheduler scheduler(mono);
  ScheduledTimer timeLag(scheduler, 650, false);
  MemoryLabel timedis;
  fake::RecordingClock clock;
  // The refusal makes the cycle's attempt to set the clock produce a notice.
  clock.answer = SetResult{SetResult::Kind::Refused, "Operation not permitted"};
  ClockCycle cycle(s, timeLag, timedis, clock, *notices);
  s.UpdateRate = 1;
  s.Secctr = 1;
  s.TimeString = "10:00:00";
  const Frame frame{TimeOfDay{10, 0, 0}, {}};
  cycle.LagEnded(&frame, timeLag.Due());

  MemoryTextBox upRate, offset;
  fake::MemoryStore store;
  Settings settings(s, upRate, offset, timeLag, store, *notices);
  upRate.OnChange([&] { settings.PeriodEdited(); });
  upRate.SetText("9e99");
  // Switched on after the edit, so the storing failure can come only from Load and is told last.
  store.failWrites = true;
  settings.Load();

  const std::vector<Shown> shown = rig.WaitFor(7);
  ASSERT_EQ(shown.size(), 7u);
  const struct {
    const char* part;
    int urgency;
  } expected[] = {
      {"runs on the simulated board, never sets the clock", 1},
      {"/etc/zr806/board.conf, line 2: unknown setting", 2},
      {"/nonexistent/zr806-port", 2},
      {"no system tray", 1},
      {"the system refused to set the clock (Operation not permitted)", 2},
      {"update period \"9e99\" is out of range", 1},
      {"could not store the settings", 2},
  };
  // Matched by position, so the parts above must speak in the order of this table. Urgency 1 is
  // normal and 2 critical.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_TRUE(shown[i].body.contains(QString::fromUtf8(expected[i].part))) << shown[i];
    EXPECT_FALSE(shown[i].body.startsWith(u"zr806:")) << shown[i];  // the summary says it
    EXPECT_EQ(shown[i].urgency, expected[i].urgency) << shown[i];
  }
  const auto& first = rig.service.received.front();
  EXPECT_EQ(first.app, u"zr806"_qs);
  EXPECT_EQ(first.summary, u"zr806"_qs);
  EXPECT_EQ(first.desktopEntry, u"zr806"_qs);
  // -1 leaves the display time to the service.
  EXPECT_EQ(first.expireTimeout, -1);
  EXPECT_TRUE(rig.balloons.empty());
}

// Quoted user text and file names reach the user as typed, markup or not.
TEST(DesktopNotices, TextIsNeverTakenForMarkup) {
  const std::string told = "update period \"<b>1&2</b>\" is out of range.";
  // The same text is sent to both kinds of service: one that announces body-markup must get it
  // escaped, the other unchanged, or the user would see the entities.
  for (const bool markup : {false, true}) {
    BusRig rig(markup ? QStringList{u"body"_qs, u"body-markup"_qs} : QStringList{u"body"_qs});
    ASSERT_TRUE(rig.Serve());
    const auto notices = rig.Make();
    notices->Tell(told);
    const std::vector<Shown> shown = rig.WaitFor(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body, markup
                                 ? u"update period &quot;&lt;b&gt;1&amp;2&lt;/b&gt;&quot; is out "
                                   u"of range."_qs
                                 : u"update period \"<b>1&2</b>\" is out of range."_qs);
  }
}

// A service that goes away leaves the tray to tell what comes after.
TEST(DesktopNotices, AServiceGoneLeavesItToTheTray) {
  BusRig rig;
  QDBusConnection serving = rig.bus.Connect();
  ASSERT_TRUE(rig.bus.ok() && rig.service.Serve(serving));
  const auto notices = rig.Make();
  notices->Tell("first");
  // Waiting for the first notice proves the service was in use before it goes away.
  ASSERT_EQ(rig.WaitFor(1).size(), 1u);
  // Only the name is given up; the object and its connection stay, so a call sent there by mistake
  // would still be recorded and break the last check.
  ASSERT_TRUE(serving.unregisterService(u"org.freedesktop.Notifications"_qs));
  notices->Tell("second", Severity::Error);
  ASSERT_TRUE(RunLoopUntil([&] { return !rig.balloons.empty(); }, 20000));
  EXPECT_EQ(rig.balloons, std::vector<QString>{u"second"_qs});
  EXPECT_EQ(rig.service.received.size(), 1u);
}

// No service on the bus, or no bus: the tray's balloon, once it has an icon to
// show it from; what waits meanwhile comes in one balloon. Info never shows.
TEST(DesktopNotices, WithNoServiceTheTrayBalloonTellsThem) {
  QApplication& app = App();
  (void)app;
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  // The second pass has no connection at all; both must behave alike.
  for (const bool onBus : {true, false}) {
    std::vector<QString> balloons;
    bool iconShown = false;
    DesktopNotices notices(onBus ? std::optional(bus.Connect()) : std::nullopt,
                           [&](const QString& text, Severity) {
                             if (!iconShown) return false;
                             balloons.push_back(text);
                             return true;
                           });
    notices.Tell("one", Severity::Error);
    notices.Tell("headless", Severity::Info);
    notices.Tell("two");
    // Gives a wrongly shown balloon time to appear. Meanwhile the callback's false means "not
    // shown", so the text has to be kept.
    test::RunLoopFor(300);
    EXPECT_TRUE(balloons.empty());
    // Nothing announces the icon, so the waiting text appears only if the callback is tried again.
    iconShown = true;
    ASSERT_TRUE(RunLoopUntil([&] { return !balloons.empty(); }, 20000)) << onBus;
    EXPECT_EQ(balloons, std::vector<QString>{u"one\ntwo"_qs});
    notices.Tell("three");
    ASSERT_TRUE(RunLoopUntil([&] { return balloons.size() == 2; }, 20000));
    EXPECT_EQ(balloons.back(), u"three"_qs);

    // A tray that is long in coming gets the latest few.
    iconShown = false;
    // Of seven waiting notices the latest five are kept: n1 and n2 are dropped.
    for (int i = 1; i <= 7; ++i) notices.Tell("n" + std::to_string(i));
    iconShown = true;
    ASSERT_TRUE(RunLoopUntil([&] { return balloons.size() == 3; }, 20000));
    EXPECT_EQ(balloons.back(), u"n3\nn4\nn5\nn6\nn7"_qs);
  }
}

// A notification about a condition is taken back when the condition clears, also
// when it clears before the service has answered; a plain notice stays.
TEST(DesktopNotices, AConditionThatClearsIsWithdrawn) {
  BusRig rig;
  ASSERT_TRUE(rig.Serve());
  const auto notices = rig.Make();
  NoticeLatch lost, refused, brief;
  lost.Tell(*notices, "zr806: the access service is gone", Severity::Error);
  refused.Tell(*notices, "zr806: the system refused to set the clock", Severity::Error);
  notices->Tell("zr806: plain");
  ASSERT_EQ(rig.WaitFor(3).size(), 3u);
  // A reference, so it follows later arrivals: 0 is lost, 1 refused, 2 plain, 3 lost told again, 4
  // brief.
  const auto& got = rig.service.received;
  lost.Clear();
  ASSERT_TRUE(RunLoopUntil([&] { return rig.service.closed.size() == 1; }, 20000));
  EXPECT_EQ(rig.service.closed[0], got[0].id);
  lost.Clear();  // cleared twice, withdrawn once
  lost.Tell(*notices, "zr806: the access service is gone", Severity::Error);
  ASSERT_EQ(rig.WaitFor(4).size(), 4u);
  // Telling it again after a clear makes a new notification, not a replacement of the withdrawn
  // one.
  EXPECT_NE(got[3].id, got[0].id);
  brief.Tell(*notices, "zr806: brief");
  // Cleared before the loop has run, so the service's id is not yet known and the withdrawal has
  // to wait for the answer.
  brief.Clear();
  refused.Clear();
  ASSERT_TRUE(RunLoopUntil([&] { return rig.service.closed.size() == 3; }, 20000));
  ASSERT_EQ(got.size(), 5u);
  // Compared as a set, because brief's close depends on a reply and may come after that of
  // refused.
  EXPECT_EQ(std::set<uint>(rig.service.closed.begin(), rig.service.closed.end()),
            (std::set<uint>{got[0].id, got[1].id, got[4].id}));
  // Time for an unwanted fourth close to arrive before the count is checked again.
  test::RunLoopFor(200);
  EXPECT_EQ(rig.service.closed.size(), 3u) << "the plain notice and the one told again stay";
}

}  // namespace
}  // namespace zr806::qt
