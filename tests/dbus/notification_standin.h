#pragma once
// A stand-in for the desktop's notification service: it takes the freedesktop
// calls and keeps what it is sent, and shows nothing.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace zr806::test {

class NotificationStandIn final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Received {
    QString app, icon, summary, body;
    int urgency = -1;  // -1: no hint
    QString desktopEntry;
    int expireTimeout = 0;
    uint replacesId = 0;
    uint id = 0;  // as answered
  };

  explicit NotificationStandIn(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  // Takes the service's name on `bus`; false when someone else has it.
  bool Serve(QDBusConnection bus);

  std::vector<Received> received;
  std::vector<uint> closed;  // by CloseNotification, in order
  std::function<void(const Received&)> onNotify;

 public slots:
  QStringList GetCapabilities() { return capabilities_; }
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout);
  void CloseNotification(uint id) { closed.push_back(id); }
  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

 private:
  QStringList capabilities_;
  uint last_ = 0;
};

// Configuration for a bus of a test's own: no service is started on demand, and
// anyone may own any name.
QString PrivateBusConfig(const QString& listen);

}  // namespace zr806::test
