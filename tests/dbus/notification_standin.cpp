/*
 * Claims the notification service's name on a bus, keeps each Notify call as a Received and passes
 * a copy to onNotify, so a test can inspect the list or react as calls arrive. PrivateBusConfig
 * supplies the settings for a bus where that name is free to take.
 */
#include "dbus/notification_standin.h"

namespace zr806::test {

bool NotificationStandIn::Serve(QDBusConnection bus) {
  // The object goes up before the name is claimed, so a client that sees the name appear finds the
  // object answering. If the path is refused, the name is not requested.
  return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                            QDBusConnection::ExportAllSlots) &&
         bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint NotificationStandIn::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                 const QString& summary, const QString& body, const QStringList&,
                                 const QVariantMap& hints, int expire_timeout) {
  Received r;
  r.app = app_name;
  r.icon = app_icon;
  r.summary = summary;
  r.body = body;
  // Read only when present: toInt() on a missing hint would give 0, a real urgency, instead of
  // leaving -1.
  if (hints.contains(QStringLiteral("urgency")))
    r.urgency = hints.value(QStringLiteral("urgency")).toInt();
  r.desktopEntry = hints.value(QStringLiteral("desktop-entry")).toString();
  r.expireTimeout = expire_timeout;
  r.replacesId = replaces_id;
  // A replacement keeps the id it names and does not advance last_. Two new notifications and then
  // a replacement of the first are answered 1, 2, 1.
  r.id = replaces_id ? replaces_id : ++last_;
  received.push_back(r);
  if (onNotify) onNotify(r);
  return r.id;
}

QString NotificationStandIn::GetServerInformation(QString& vendor, QString& version,
                                                  QString& spec_version) {
  vendor = QStringLiteral("zr806 tests");
  version = QStringLiteral("1");
  spec_version = QStringLiteral("1.2");
  return QStringLiteral("stand-in");
}

QString PrivateBusConfig(const QString& listen) {
  return QStringLiteral(
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>%1</listen>"
             "<auth>EXTERNAL</auth><policy context=\"default\">"
             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
             "<allow own=\"*\"/></policy></busconfig>\n")
      .arg(listen);
}

}  // namespace zr806::test
