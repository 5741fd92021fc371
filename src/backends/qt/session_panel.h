#pragma once
// The desktop front end's side of one panel per session (see PanelSocket).
#include <QSocketNotifier>
#include <memory>
#include <variant>

#include "backends/qt/panel_socket.h"
#include "platform/notices.h"
#include "platform/toolkit.h"

namespace zr806::qt {

// Before the application exists, for the session that DISPLAY or WAYLAND_DISPLAY
// names. Returns the exit status when this start ends here, because the program
// already running in the session showed its panel (0), or would not answer or
// kept the session's lock (1); otherwise the socket to serve (which may serve
// nothing, said once).
std::variant<int, PanelSocket> ClaimSessionPanel(Notices& notices);

// Shows the panel, as a click on the icon does, whenever another start asks.
class ShowPanelOnRequest {
 public:
  ShowPanelOnRequest(PanelSocket& socket, Window& panel);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zr806::qt
