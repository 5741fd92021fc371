#include "backends/qt/desktop_notices.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>

namespace zr806::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// The bus answers on the loop; `then` runs there with the reply.
template <class Then>
void WhenAnswered(QObject* owner, const QDBusPendingCall& call, Then then) {
  auto* watcher = new QDBusPendingCallWatcher(call, owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [then](QDBusPendingCallWatcher* w) {
                     then(*w);
                     w->deleteLater();
                   });
}

}  // namespace

std::optional<QDBusConnection> DesktopNotices::SessionBus() {
  // With neither, the bus library would start a bus of its own for the display.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if ((!address || !*address) &&
      !(runtime && *runtime &&
        QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"))))
    return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  return bus;
}

DesktopNotices::DesktopNotices(std::optional<QDBusConnection> bus, Balloon balloon)
    : bus_(std::move(bus)), balloon_(std::move(balloon)) {
  retry_.setInterval(1000);
  connect(&retry_, &QTimer::timeout, this, [this] { ShowBalloons(); });
  if (!bus_) {
    service_ = Service::Absent;
    return;
  }
  // Asking also starts a service that the bus starts on demand.
  WhenAnswered(this, bus_->asyncCall(Call(QStringLiteral("GetCapabilities"))),
               [this](QDBusPendingCallWatcher& w) {
                 const QDBusPendingReply<QStringList> reply = w;
                 if (reply.isError())
                   Answered(Service::Absent, false);
                 else
                   Answered(Service::Present, reply.value().contains(u"body-markup"));
               });
}

void DesktopNotices::Deliver(const std::string& message, Severity severity) {
  DeliverCondition(message, severity, nullptr);
}

void DesktopNotices::DeliverCondition(const std::string& message, Severity severity,
                                      const void* condition) {
  if (severity == Severity::Info) return;
  // The program's name is the notice's summary, so the body goes without it.
  const Notice notice{QString::fromStdString(message), severity, condition};
  switch (service_) {
    case Service::Asking:
      asking_.push_back(notice);
      break;
    case Service::Present:
      Notify(notice);
      break;
    case Service::Absent:
      balloons_.push_back(notice);
      ShowBalloons();
      break;
  }
}

void DesktopNotices::Answered(Service service, bool markup) {
  service_ = service;
  markup_ = markup;
  for (const Notice& notice : std::exchange(asking_, {})) {
    if (service_ == Service::Present)
      Notify(notice);
    else
      balloons_.push_back(notice);
  }
  ShowBalloons();
}

void DesktopNotices::WithdrawCondition(const void* condition) {
  if (!condition) return;
  const auto same = [condition](const Notice& n) { return n.condition == condition; };
  std::erase_if(asking_, same);
  std::erase_if(balloons_, same);  // a balloon shown cannot be taken back
  if (const auto it = shown_.find(condition); it != shown_.end()) {
    Close(it->second);
    shown_.erase(it);
  }
  if (unanswered_.count(condition)) withdrawn_.insert(condition);
}

void DesktopNotices::Close(uint id) {
  bus_->asyncCall(Call(QStringLiteral("CloseNotification")) << id);
}

void DesktopNotices::Notify(const Notice& notice) {
  const QString& text = notice.text;
  const Severity severity = notice.severity;
  const void* condition = notice.condition;
  uint replaces = 0;
  if (condition) {
    if (const auto it = shown_.find(condition); it != shown_.end()) replaces = it->second;
    ++unanswered_[condition];
    withdrawn_.erase(condition);  // told again: it holds once more
  }
  QVariantMap hints;
  // Critical stays until the user has seen it.
  hints[QStringLiteral("urgency")] =
      QVariant::fromValue<uchar>(severity == Severity::Error ? 2 : 1);
  hints[QStringLiteral("desktop-entry")] = QStringLiteral("zr806");
  QDBusMessage call = Call(QStringLiteral("Notify"));
  // Quoted user text and file names must not turn into markup.
  call << QStringLiteral("zr806") << replaces << QStringLiteral("zr806") << QStringLiteral("zr806")
       << (markup_ ? text.toHtmlEscaped() : text) << QStringList() << hints << -1;
  WhenAnswered(this, bus_->asyncCall(call), [this, notice](QDBusPendingCallWatcher& w) {
    const void* condition = notice.condition;
    const bool withdrawn = condition && withdrawn_.count(condition);
    if (condition && --unanswered_[condition] <= 0) {
      unanswered_.erase(condition);
      withdrawn_.erase(condition);
    }
    // The service went away: the tray still can tell it.
    if (w.isError()) {
      if (!withdrawn) {
        balloons_.push_back(notice);
        ShowBalloons();
      }
      return;
    }
    const QDBusPendingReply<uint> reply = w;
    if (!condition) return;
    if (withdrawn)
      Close(reply.value());
    else
      shown_[condition] = reply.value();
  });
}

void DesktopNotices::ShowBalloons() {
  // A tray that never comes must not make a long run keep every notice.
  constexpr std::size_t kKept = 5;
  if (balloons_.size() > kKept)
    balloons_.erase(balloons_.begin(), balloons_.end() - static_cast<std::ptrdiff_t>(kKept));
  if (balloons_.empty()) {
    retry_.stop();
    return;
  }
  // One balloon shows at a time: all that wait go in it.
  QStringList texts;
  Severity worst = Severity::Warning;
  for (const Notice& n : balloons_) {
    texts << n.text;
    if (n.severity == Severity::Error) worst = Severity::Error;
  }
  if (balloon_ && balloon_(texts.join(u'\n'), worst)) {
    balloons_.clear();
    retry_.stop();
  } else if (!retry_.isActive()) {
    retry_.start();
  }
}

}  // namespace zr806::qt
