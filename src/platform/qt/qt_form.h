#pragma once
// The panel's form on Qt 6 Widgets: the window and its controls as the layout
// describes them, and the two timers on the Qt loop.
#include <QString>
#include <QValidator>
#include <functional>
#include <memory>
#include <string>

#include "platform/qt/qt_handles.h"
#include "platform/qt/qt_timer.h"
#include "platform/toolkit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace zr806::qt {

class PanelWidget;

class QtLabel final : public Label {
 public:
  explicit QtLabel(QLabel* label) : label_(label) {}
  void SetText(const std::string& text) override;
  std::string Text() const override { return text_; }

 private:
  QLabel* label_;
  std::string text_;
};

// Refuses what would leave more than the typed limit in a text box, not counting
// a leading blank, except the very text the code is setting: keyboard, paste,
// drop and input methods all pass through a validator, setText does not shorten
// what it gets.
class TypingLimit final : public QValidator {
 public:
  TypingLimit(int maxChars, QObject* parent) : QValidator(parent), max_(maxChars) {}
  State validate(QString& input, int& pos) const override;
  void AllowFromCode(const QString& text) { fromCode_ = text; }
  // Once the text has changed away from the one set from code, the limit is whole again.
  void TextNowIs(const QString& text);

 private:
  int max_;
  QString fromCode_;
};

class QtTextBox final : public TextBox {
 public:
  QtTextBox(QLineEdit* edit, int maxTypedChars);
  void SetText(const std::string& text) override;
  std::string Text() const override;
  void OnChange(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  QLineEdit* edit_;
  TypingLimit* limit_;
  std::function<void()> handler_;
};

class QtButton final : public Button {
 public:
  explicit QtButton(QPushButton* button);
  void OnClick(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  std::function<void()> handler_;
};

class QtPictureBox final : public PictureBox {
 public:
  explicit QtPictureBox(const QIcon& icon);
  WindowHandle hWnd() const override { return window_.get(); }
  IconHandle hIcon() const override { return icon_.get(); }
  void OnMouseMove(MouseMoveHandler handler) override { handler_ = std::move(handler); }

 private:
  void Receive(const WindowMessage& message);

  MouseMoveHandler handler_;
  OwnedIconHandle icon_;
  OwnedWindowHandle window_;  // last: messages may come as soon as it exists
};

class QtWindow final : public Window {
 public:
  explicit QtWindow(PanelWidget& widget) : widget_(widget) {}
  void SetVisible(bool visible) override;
  bool Visible() const override;
  void SetWindowState(WindowState state) override;
  void SetFocus() override;
  void OnUnload(std::function<void(std::int16_t&)> handler) override {
    unload_ = std::move(handler);
  }

  // The close event's part: runs the unload handler once; true when the window
  // may close.
  bool Unload();
  bool Closed() const { return closed_; }
  void OnClosed(std::function<void()> handler) { closed_handler_ = std::move(handler); }

 private:
  PanelWidget& widget_;
  std::function<void(std::int16_t&)> unload_;
  std::function<void()> closed_handler_;
  bool closed_ = false;
};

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
  const MonotonicClock& Clock() const override { return clock_; }

  // The top-level widget; its children carry the controls' names.
  QWidget& widget();
  // Runs once the window has closed (the unload handler let it): the program's end.
  void OnClosed(std::function<void()> handler) { window_->OnClosed(std::move(handler)); }
  // Closes the window as its close box does. True when it closed.
  bool Close();
  // Runs the unload handler if no close has run it yet (the loop ended otherwise).
  void EnsureUnloaded() { window_->Unload(); }

 private:
  std::unique_ptr<PanelWidget> widget_;
  std::unique_ptr<QtWindow> window_;
  std::unique_ptr<QtLabel> timedis_;
  std::unique_ptr<QtTextBox> offset_;
  std::unique_ptr<QtTextBox> upRate_;
  std::unique_ptr<QtButton> hide_;
  std::unique_ptr<QtPictureBox> picture1_;
  QtTimer pollingTimer_;
  QtTimer timeLag_;
  SteadyClock clock_;  // what QtTimer schedules on
};

}  // namespace zr806::qt
