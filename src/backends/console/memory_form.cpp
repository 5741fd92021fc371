/*
 * Text changes and the window's close run the stored handlers from here, and the form's timers are
 * tied to the caller's scheduler.
 */
#include "backends/console/memory_form.h"

#include "platform/panel_layout.h"

namespace zr806 {

void MemoryLabel::SetText(const std::string& text) {
  // The text is stored first, so an observer that calls Text() sees the new one.
  const bool changed = text != text_;
  text_ = text;
  if (changed && observer_) observer_(text_);
}

void MemoryTextBox::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  if (handler_) handler_();
}

bool MemoryWindow::Close() {
  if (closed_) return true;
  // The handler cancels the close by setting this to anything but 0.
  std::int16_t cancel = 0;
  if (unload_) unload_(cancel);
  closed_ = cancel == 0;
  return closed_;
}

MemoryForm::MemoryForm(TimerScheduler& scheduler)
    : picture1(/*hwnd=*/1, /*icon=*/0),
      pollingTimer(scheduler, layout::kPollingIntervalMs, /*enabled=*/true),
      timeLag(scheduler, layout::kTimeLagIntervalMs, /*enabled=*/false),
      scheduler_(scheduler),
      clock_(scheduler.clock()) {}

}  // namespace zr806
