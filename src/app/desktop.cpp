#include "app/desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include "backends/console/no_tray.h"
#include "backends/linux/privileges.h"
#include "backends/linux/status_socket.h"
#include "backends/qt/artwork.h"
#include "backends/qt/desktop_notices.h"
#include "backends/qt/native_window.h"
#include "backends/qt/qt_form.h"
#include "backends/qt/qt_shell_tray.h"
#include "backends/qt/session_panel.h"
#include "panel/panel806.h"

namespace zr806 {

namespace {

int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP close the window as the close box does, on the loop.
class CloseOnSignals {
 public:
  explicit CloseOnSignals(qt::QtPanelForm& form) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [&form] {
      char bytes[16];
      while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
      }
      form.Close();
    });
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
  }
  ~CloseOnSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    notifier_.reset();
    for (int& fd : signalPipe)
      if (fd >= 0) close(std::exchange(fd, -1));
  }
  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

FrontEnd ChooseFrontEnd(const DesktopStart& start) {
  // Qt loads plugins named by the environment: not with raised privileges.
  if (start.privileged) return {false, kPrivilegedNoWindow};
  const CommandLine& line = start.line;
  const qt::DisplayProbe probe =
      qt::ProbeDisplay({line.platform, line.display, line.platformPluginPath});
  if (!probe.usable) return {false, probe.reason};
  if (!probe.platform.empty()) setenv("QT_QPA_PLATFORM", probe.platform.c_str(), 1);
  // The display named on the command line is the session's, for its socket too.
  if (line.display) setenv("DISPLAY", line.display->c_str(), 1);
  return {true, ""};
}

int RunDesktop(int& argc, char** argv, DesktopServices services) {
  auto claim = qt::ClaimSessionPanel(services.notices);
  if (const int* status = std::get_if<int>(&claim)) return *status;
  if (services.boardNotices) services.boardNotices->Release();
  // Held back until the handlers are in place, so that a stop that comes while
  // the window is being made still ends through the unload; Qt's threads, made
  // meanwhile, keep them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  QApplication app(argc, argv);
  // The window starts hidden and the program ends with its unload, not with the
  // last window Qt sees closing.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(qt::PanelIcon());

  std::unique_ptr<ShellTray> tray = services.makeTray ? services.makeTray() : nullptr;
  if (!tray) tray = std::make_unique<NoTray>();
  auto* qtTray = dynamic_cast<qt::QtShellTray*>(tray.get());
  qt::DesktopNotices desktopNotices(qt::DesktopNotices::SessionBus(),
                                    [qtTray](const QString& text, Severity severity) {
                                      return qtTray && qtTray->ShowBalloon(text, severity);
                                    });
  struct Detach {
    NoticeRelay* relay;
    ~Detach() {
      if (relay) relay->Attach(nullptr);
    }
  } detach{services.relay};
  if (services.relay) services.relay->Attach(&desktopNotices);
  qt::QtPanelForm form;
  form.OnClosed([] { QCoreApplication::quit(); });
  Panel806 panel(
      form, {services.WinrtCtl1, services.store, services.clock, *tray, services.notices,
             services.board, services.frames, services.source, services.record, services.polling});
  CloseOnSignals closer(form);
  qt::ShowPanelOnRequest requests(std::get<PanelSocket>(claim), form.Self());
  StatusSocket statusSocket = StatusSocket::Bind(
      std::get<PanelSocket>(claim).outcome() == PanelSocket::Outcome::kFirst && services.status
          ? SessionStatusPath(std::getenv("XDG_RUNTIME_DIR"),
                              SessionName(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")))
          : std::string());
  if (!statusSocket.reason().empty())
    services.notices.Tell(statusSocket.reason() + "; zr806 status will not reach it.",
                          Severity::Info);
  std::unique_ptr<QSocketNotifier> statusRequests;
  if (statusSocket.fd() >= 0) {
    statusRequests = std::make_unique<QSocketNotifier>(statusSocket.fd(), QSocketNotifier::Read);
    // Left unread a while when it stops with requests waiting (a flood, or
    // descriptors a stuck close holds up): read again at once, it would spin.
    QObject::connect(statusRequests.get(), &QSocketNotifier::activated, [&] {
      statusSocket.Serve([&] { return services.status("desktop"); });
      if (!statusSocket.Full()) return;
      statusRequests->setEnabled(false);
      QTimer::singleShot(100, statusRequests.get(), [&] { statusRequests->setEnabled(true); });
    });
  }
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  const int status = QApplication::exec();
  form.EnsureUnloaded();
  return status;
}

}  // namespace zr806
