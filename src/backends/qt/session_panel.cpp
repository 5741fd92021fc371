#include "backends/qt/session_panel.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace zr806::qt {

namespace {
// A first start under load may take seconds to reach its loop.
constexpr std::chrono::seconds kAnswerWithin{15};
}  // namespace

std::variant<int, PanelSocket> ClaimSessionPanel(Notices& notices) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  PanelSocket socket = PanelSocket::Claim(
      runtime ? runtime : "", SessionName(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")),
      kAnswerWithin);
  switch (socket.outcome()) {
    case PanelSocket::Outcome::kShownByOther:
      return 0;
    case PanelSocket::Outcome::kOtherSilent:
      notices.Tell("zr806: " + socket.reason() + "; not starting a second one.");
      return 1;
    case PanelSocket::Outcome::kUnavailable:
      if (!socket.reason().empty())
        notices.Tell("zr806: " + socket.reason() +
                     ", so starting zr806 again will not bring up this panel.");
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
