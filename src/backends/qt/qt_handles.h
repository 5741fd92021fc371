#pragma once
// Window and icon handles of the Qt backend: 32-bit numbers, as the notify-icon
// record holds them, standing for things that live on the loop thread.
//
// A window handle stands for a receiver of window messages. A message posted to
// it, from any thread, is delivered later on the loop thread, as an event of the
// loop, if the handle still exists then. This is how the tray reaches Picture1:
// for a mouse event over the icon it posts the record's uCallbackMessage
// (WM_MOUSEMOVE) to the record's hWnd, with uID in wParam and the mouse message
// (WM_LBUTTONUP, ...) in lParam, and Picture1 runs its mouse-move handler with
// that mouse message as X.
//
// An icon handle stands for a QIcon, so that the record's hIcon can be turned back
// into the picture it names.
//
// Handles are never 0 and never reused within a process. Everything here is safe
// to call from any thread; receivers run on the loop thread only.
#include <QIcon>
#include <cstdint>
#include <functional>

#include "platform/toolkit.h"

namespace zr806::qt {

struct WindowMessage {
  std::uint32_t message = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
};

using MessageReceiver = std::function<void(const WindowMessage&)>;

// A window handle that exists for the life of this object.
class OwnedWindowHandle {
 public:
  explicit OwnedWindowHandle(MessageReceiver receiver);
  ~OwnedWindowHandle();
  OwnedWindowHandle(const OwnedWindowHandle&) = delete;
  OwnedWindowHandle& operator=(const OwnedWindowHandle&) = delete;
  WindowHandle get() const { return handle_; }

 private:
  WindowHandle handle_;
};

// Queues a message for a window handle (the shell's PostMessage). False when the
// handle does not exist now or no application exists to deliver it. A message
// whose handle goes away before delivery is dropped.
bool PostWindowMessage(WindowHandle hwnd, const WindowMessage& message);

// Delivers a message at once (SendMessage); call it on the loop thread only.
// False when the handle does not exist.
bool SendWindowMessage(WindowHandle hwnd, const WindowMessage& message);

// An icon handle that exists for the life of this object.
class OwnedIconHandle {
 public:
  explicit OwnedIconHandle(const QIcon& icon);
  ~OwnedIconHandle();
  OwnedIconHandle(const OwnedIconHandle&) = delete;
  OwnedIconHandle& operator=(const OwnedIconHandle&) = delete;
  IconHandle get() const { return handle_; }

 private:
  IconHandle handle_;
};

// The icon a handle stands for; a null icon for 0 or a handle that does not exist.
QIcon IconFromHandle(IconHandle hIcon);

// A WM_MOUSEMOVE's X and Y as a form's mouse-move event gives them: the signed
// low and high words of lParam.
struct MouseMoveArgs {
  float x = 0;
  float y = 0;
};
MouseMoveArgs MouseMoveFromMessage(const WindowMessage& message);

}  // namespace zr806::qt
