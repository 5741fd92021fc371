// The stand-in notification service on the session bus, for the end-to-end
// tests: one line per notification on stdout, "urgency<TAB>summary<TAB>body".
// Usage: zr806_notification_standin [--markup] [--print-config LISTEN]
#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdio>
#include <cstring>

#include "dbus/notification_standin.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--print-config") == 0) {
    std::fputs(zr806::test::PrivateBusConfig(QString::fromLocal8Bit(argv[2])).toUtf8().constData(),
               stdout);
    return 0;
  }
  QCoreApplication app(argc, argv);
  QStringList capabilities{QStringLiteral("body")};
  if (argc > 1 && std::strcmp(argv[1], "--markup") == 0)
    capabilities << QStringLiteral("body-markup");
  zr806::test::NotificationStandIn service(capabilities);
  service.onNotify = [](const zr806::test::NotificationStandIn::Received& r) {
    std::printf("%d\t%s\t%s\n", r.urgency, r.summary.toUtf8().constData(),
                QString(r.body).replace(u'\n', u' ').toUtf8().constData());
    std::fflush(stdout);
  };
  if (!service.Serve(QDBusConnection::sessionBus())) {
    std::fprintf(stderr, "cannot serve org.freedesktop.Notifications\n");
    return 1;
  }
  std::printf("serving\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
