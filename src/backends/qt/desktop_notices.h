#pragma once
// Notices where a desktop user looks: the freedesktop notification service on
// the session bus, or, where there is none, a balloon from the tray icon. Info
// is left to the log. Nothing here waits on the bus: the loop also polls the board.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/notices.h"

namespace zr806::qt {

class DesktopNotices final : public QObject, public Notices {
 public:
  // Shows a balloon from the tray icon; false when there is no icon to show it
  // from yet (it is tried again, a second later).
  using Balloon = std::function<bool(const QString& text, Severity severity)>;

  // `bus` null: no session bus, balloons only.
  DesktopNotices(std::optional<QDBusConnection> bus, Balloon balloon);

  // The session bus, when there is one to reach without starting one.
  static std::optional<QDBusConnection> SessionBus();

 protected:
  void Deliver(const std::string& message, Severity severity) override;
  void DeliverCondition(const std::string& message, Severity severity,
                        const void* condition) override;
  void WithdrawCondition(const void* condition) override;

 private:
  struct Notice {
    QString text;
    Severity severity;
    const void* condition = nullptr;
  };
  enum class Service { Asking, Present, Absent };

  void Answered(Service service, bool markup);
  void Notify(const Notice& notice);
  void Close(uint id);
  void ShowBalloons();

  std::optional<QDBusConnection> bus_;
  Balloon balloon_;
  Service service_ = Service::Asking;
  bool markup_ = false;
  std::vector<Notice> asking_;    // until the service answers
  std::vector<Notice> balloons_;  // until the tray can show them
  // The service's id of each condition's notification shown, and the conditions
  // withdrawn while their Notify was still unanswered (closed on the answer).
  std::map<const void*, uint> shown_;
  std::map<const void*, int> unanswered_;
  std::set<const void*> withdrawn_;
  QTimer retry_;
};

}  // namespace zr806::qt
