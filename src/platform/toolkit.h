#pragma once
// What the window toolkit gives the panel: the controls a form gives its handlers,
// two timers and the form's own window. Everything is delivered on one loop
// thread; handlers never overlap.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/monotonic.h"

namespace zr806 {

class Timer {
 public:
  virtual ~Timer() = default;
  // Enabling an enabled timer does not restart it; disabling drops a pending firing.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  // Milliseconds, 1 or more. A new interval applies from the next start.
  virtual void SetInterval(std::int32_t ms) = 0;
  virtual std::int32_t Interval() const = 0;
  // The monotonic instant at which the firing being delivered (or the pending
  // one) was due: start + interval, late firings excluded.
  virtual MonoTime Due() const = 0;
  // Runs on every firing, on the loop thread. A periodic timer that falls behind
  // skips the missed firings.
  virtual void OnTimer(std::function<void()> handler) = 0;
  // The next firing of an enabled timer at `due` instead of an interval after
  // this one's due instant, finer than whole milliseconds; from its handler, the
  // firing after the one being delivered. The interval applies again after it.
  virtual void FireNextAt(MonoTime due) = 0;
};

class Label {
 public:
  virtual ~Label() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() const = 0;
};

class TextBox {
 public:
  virtual ~TextBox() = default;
  // Setting a different text runs the change handler at once, nested inside this
  // call; setting the same text runs nothing. Text set from code is kept whole,
  // whatever limit applies to typing.
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() const = 0;
  // Runs on every change of the text, typed or set from code.
  virtual void OnChange(std::function<void()> handler) = 0;
};

class Button {
 public:
  virtual ~Button() = default;
  virtual void OnClick(std::function<void()> handler) = 0;
};

using WindowHandle = std::uint32_t;  // 32-bit, as the notify-icon record holds it
using IconHandle = std::uint32_t;

// Mouse-move event of a picture box: button and shift state, position.
using MouseMoveHandler =
    std::function<void(std::int16_t button, std::int16_t shift, float x, float y)>;

// A picture box that is never shown but owns a window handle of its own, so that
// messages posted to that handle reach it as mouse-move events.
class PictureBox {
 public:
  virtual ~PictureBox() = default;
  virtual WindowHandle hWnd() const = 0;
  // The picture it holds (the panel icon); 0 when there is none.
  virtual IconHandle hIcon() const = 0;
  virtual void OnMouseMove(MouseMoveHandler handler) = 0;
};

enum class WindowState { Normal, Minimized };

class Window {
 public:
  virtual ~Window() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;
  virtual void SetWindowState(WindowState state) = 0;
  virtual void SetFocus() = 0;
  // Runs when the window is closed (close box, or the end of a headless run);
  // a handler that sets cancel keeps it open. Afterwards the program ends.
  virtual void OnUnload(std::function<void(std::int16_t& cancel)> handler) = 0;
};

// The panel's form as a backend builds it: its window and the controls the
// handlers use. The static controls (labels, picture) are the backend's alone.
class PanelForm {
 public:
  virtual ~PanelForm() = default;
  virtual Window& Self() = 0;
  virtual Label& Timedis() = 0;
  virtual TextBox& Offset() = 0;
  virtual TextBox& UpRate() = 0;
  virtual Button& Hide() = 0;
  virtual PictureBox& Picture1() = 0;
  virtual Timer& PollingTimer() = 0;
  virtual Timer& TimeLag() = 0;
  // The monotonic clock the timers run on.
  virtual const MonotonicClock& Clock() const = 0;
  // Runs `handler` on the loop thread whenever descriptor `fd` is readable, for the
  // form's life (one descriptor: a later call replaces it).
  virtual void WatchReadable(int fd, std::function<void()> handler) = 0;
};

}  // namespace zr806
