/*
 * Tries a display by making a real connection and dropping it before returning, so the caller gets
 * an answer and holds no connection.
 */
#include "backends/qt/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "posix/unix_address.h"

#ifdef ZR806_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace zr806::qt {

X11Check CheckX11(const std::string& display) {
  // Without xcb built in, these defaults are the answer: kUnreachable, screen 0.
  X11Check check;
#ifdef ZR806_HAVE_XCB
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  const int error = c ? xcb_connection_has_error(c) : XCB_CONN_ERROR;
  check.screen = screen;
  if (error == 0) {
    // Qt finds no screen of that number and aborts.
    const int screens = xcb_setup_roots_length(xcb_get_setup(c));
    // Screens count from 0: ":1.1" asks for screen 1, so the server needs at least two.
    check.state =
        screen >= 0 && screen < screens ? DisplayState::kUsable : DisplayState::kNoSuchScreen;
  } else if (error == XCB_CONN_CLOSED_INVALID_SCREEN) {
    check.state = DisplayState::kNoSuchScreen;
  }
  // A failed connection is an object too and must be released the same way.
  if (c) xcb_disconnect(c);
#else
  (void)display;
#endif
  return check;
}

bool CanReachWayland(const std::string& display) {
  std::string path = display;
  if (path.empty()) return false;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    // "wayland-0" with the folder /run/user/1000 becomes /run/user/1000/wayland-0.
    path = std::string(runtime) + "/" + path;
  }
  const auto addr = UnixAddress(path);
  if (!addr) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  close(fd);
  return ok;
}

}  // namespace zr806::qt
