/*
 * Each control keeps a handler and runs it synchronously when driven: by SetText, Click, Post or
 * Close. An empty handler is skipped, and a new one replaces the old. MemoryForm owns the controls
 * and both timers and hands them out as interface references, while the scheduler is borrowed from
 * the caller.
 */
#pragma once
// The panel's form without a screen: controls that hold their state in memory and
// timers on a TimerScheduler. The headless program runs on it, and so do tests.
#include <functional>
#include <string>

#include "backends/timers/timer_scheduler.h"
#include "platform/toolkit.h"

namespace zr806 {

class MemoryLabel final : public Label {
 public:
  void SetText(const std::string& text) override;
  std::string Text() const override { return text_; }
  // Observes every change of the text (the headless display).
  void OnShown(std::function<void(const std::string&)> observer) {
    // Not called for the text already there, only for later changes.
    observer_ = std::move(observer);
  }

 private:
  std::string text_;
  std::function<void(const std::string&)> observer_;
};

class MemoryTextBox final : public TextBox {
 public:
  void SetText(const std::string& text) override;
  std::string Text() const override { return text_; }
  // SetText runs the handler only when the text differs, so a handler that writes the same text
  // back does not loop.
  void OnChange(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  std::string text_;
  std::function<void()> handler_;
};

class MemoryButton final : public Button {
 public:
  void OnClick(std::function<void()> handler) override { handler_ = std::move(handler); }
  void Click() {
    if (handler_) handler_();
  }

 private:
  std::function<void()> handler_;
};

class MemoryPictureBox final : public PictureBox {
 public:
  MemoryPictureBox(WindowHandle hwnd, IconHandle icon) : hwnd_(hwnd), icon_(icon) {}
  WindowHandle hWnd() const override { return hwnd_; }
  IconHandle hIcon() const override { return icon_; }
  void OnMouseMove(MouseMoveHandler handler) override { handler_ = std::move(handler); }
  // A message posted to the window handle, as the shell sends it.
  void Post(float x) {
    // Only x carries the message; the other three arguments are 0.
    if (handler_) handler_(0, 0, x, 0);
  }

 private:
  WindowHandle hwnd_;
  IconHandle icon_;
  MouseMoveHandler handler_;
};

class MemoryWindow final : public Window {
 public:
  void SetVisible(bool visible) override { visible_ = visible; }
  bool Visible() const override { return visible_; }
  void SetWindowState(WindowState state) override { state_ = state; }
  WindowState State() const { return state_; }
  void SetFocus() override { ++focusCount_; }
  int FocusCount() const { return focusCount_; }
  void OnUnload(std::function<void(std::int16_t&)> handler) override {
    unload_ = std::move(handler);
  }
  // Runs the unload handler; true when the window closed (not cancelled).
  bool Close();
  bool Closed() const { return closed_; }

 private:
  bool visible_ = false;
  // Nothing resets this: once it is set, Close returns true without running the unload handler
  // again.
  bool closed_ = false;
  WindowState state_ = WindowState::Normal;
  int focusCount_ = 0;
  std::function<void(std::int16_t&)> unload_;
};

class MemoryForm final : public PanelForm {
 public:
  explicit MemoryForm(TimerScheduler& scheduler);

  Window& Self() override { return window; }
  Label& Timedis() override { return timedis; }
  TextBox& Offset() override { return offset; }
  TextBox& UpRate() override { return upRate; }
  Button& Hide() override { return hide; }
  PictureBox& Picture1() override { return picture1; }
  Timer& PollingTimer() override { return pollingTimer; }
  Timer& TimeLag() override { return timeLag; }
  const MonotonicClock& Clock() const override { return clock_; }
  // The scheduler keeps the descriptor, and RunConsoleLoop waits on it beside the timers.
  void WatchReadable(int fd, std::function<void()> handler) override {
    scheduler_.Watch(fd, std::move(handler));
  }

  // Public as concrete types, so that a caller can reach Click, Post and Close, which act the part
  // of the user or the shell.
  MemoryWindow window;
  MemoryLabel timedis;
  MemoryTextBox offset;
  MemoryTextBox upRate;
  MemoryButton hide;
  MemoryPictureBox picture1;
  ScheduledTimer pollingTimer;
  ScheduledTimer timeLag;

 private:
  // Kept by reference: the scheduler, and the clock it hands out, must outlive the form.
  TimerScheduler& scheduler_;
  const MonotonicClock& clock_;
};

}  // namespace zr806
