#pragma once
// The panel's form on Qt 6 Widgets: the window and its controls as the layout
// describes them, and the two timers on the Qt loop.
//
// The form, its hidden native window and its controls' state exist from the start;
// the child widgets (and with them the fonts, the style sheet and Image1's
// picture) are built when the window is first shown or widget() is first asked
// for. A program that never opens its panel never pays for them.
#include <functional>
#include <memory>

#include "backends/qt/qt_controls.h"
#include "backends/qt/qt_timer.h"
#include "platform/toolkit.h"

class QWidget;

namespace zr806::qt {

class QtPanelForm final : public PanelForm {
 public:
  QtPanelForm();
  ~QtPanelForm() override;
  QtPanelForm(const QtPanelForm&) = delete;
  QtPanelForm& operator=(const QtPanelForm&) = delete;

  Window& Self() override { return *window_; }
  Label& Timedis() override { return *timedis_; }
  TextBox& Offset() override { return *offset_; }
  TextBox& UpRate() override { return *upRate_; }
  Button& Hide() override { return *hide_; }
  PictureBox& Picture1() override { return *picture1_; }
  Timer& PollingTimer() override { return pollingTimer_; }
  Timer& TimeLag() override { return timeLag_; }
  const MonotonicClock& Clock() const override { return timers_.clock(); }
  void WatchReadable(int fd, std::function<void()> handler) override {
    timers_.Watch(fd, std::move(handler));
  }

  // The top-level widget, built whole; its children carry the controls' names.
  QWidget& widget();
  // Runs once the window has closed (the unload handler let it): the program's end.
  void OnClosed(std::function<void()> handler) { window_->OnClosed(std::move(handler)); }
  // Closes the window as its close box does. True when it closed.
  bool Close();
  // Runs the unload handler if no close has run it yet (the loop ended otherwise).
  void EnsureUnloaded() { window_->Unload(); }

 private:
  void BuildChildren();

  std::unique_ptr<PanelWidget> widget_;
  std::unique_ptr<QtWindow> window_;
  std::unique_ptr<QtLabel> timedis_;
  std::unique_ptr<QtTextBox> offset_;
  std::unique_ptr<QtTextBox> upRate_;
  std::unique_ptr<QtButton> hide_;
  std::unique_ptr<QtPictureBox> picture1_;
  bool built_ = false;
  QtTimerLoop timers_;
  ScheduledTimer pollingTimer_;
  ScheduledTimer timeLag_;
};

}  // namespace zr806::qt
