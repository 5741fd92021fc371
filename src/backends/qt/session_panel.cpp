#include "backends/qt/session_panel.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace zr806::qt {

namespace {

// How long a start waits on the one before it: a first start under load may take
// seconds to reach its loop. A test of a wait in vain may shorten it, never
// lengthen it.
std::chrono::milliseconds WaitWithin() {
  constexpr std::chrono::milliseconds kWithin{15'000};
  const char* shorter = std::getenv("ZR806_SESSION_WAIT_MS");
  if (!shorter || !*shorter) return kWithin;
  char* end = nullptr;
  const long ms = std::strtol(shorter, &end, 10);
  return *end == '\0' && ms > 0 && ms < kWithin.count() ? std::chrono::milliseconds(ms) : kWithin;
}

}  // namespace

std::variant<int, PanelSocket> ClaimSessionPanel(Notices& notices) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  PanelSocket socket = PanelSocket::Claim(
      runtime ? runtime : "", SessionName(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")),
      WaitWithin());
  switch (socket.outcome()) {
    case PanelSocket::Outcome::kShownByOther:
      return 0;
    case PanelSocket::Outcome::kOtherSilent:
      notices.Tell(socket.reason() + "; not starting a second one.");
      return 1;
    case PanelSocket::Outcome::kLockHeld:
      notices.Tell(socket.reason() + "; not starting.", Severity::Error);
      return 1;
    case PanelSocket::Outcome::kUnavailable:
      if (!socket.reason().empty())
        notices.Tell(socket.reason() + ", so starting zr806 again will not bring up this panel.");
      break;
    case PanelSocket::Outcome::kFirst:
      break;
  }
  return socket;
}

ShowPanelOnRequest::ShowPanelOnRequest(PanelSocket& socket, Window& panel) {
  if (socket.fd() < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(socket.fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [&socket, &panel] {
    socket.Serve([&panel] {
      panel.SetVisible(true);
      panel.SetWindowState(WindowState::Normal);
      panel.SetFocus();
    });
  });
}

}  // namespace zr806::qt
