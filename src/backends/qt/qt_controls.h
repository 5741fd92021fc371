#pragma once
// The panel's controls on Qt 6 Widgets: each adapts one widget to the toolkit's
// control, with the form's semantics. A control exists before its widget: the form
// builds the widgets when they are first needed, and the control then hands its
// state to its widget.
#include <QString>
#include <QValidator>
#include <QWidget>
#include <functional>
#include <string>

#include "backends/qt/qt_handles.h"
#include "platform/toolkit.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zr806::qt {

// The top-level widget: its close box runs the owner's unload first.
class QtWindow;
class PanelWidget final : public QWidget {
 public:
  PanelWidget();
  void SetOwner(QtWindow* owner) { owner_ = owner; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QtWindow* owner_ = nullptr;
};

class QtLabel final : public Label {
 public:
  void Attach(QLabel* label);
  void SetText(const std::string& text) override;
  std::string Text() const override { return text_; }

 private:
  QLabel* label_ = nullptr;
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
  explicit QtTextBox(int maxTypedChars) : max_(maxTypedChars) {}
  QtTextBox(QLineEdit* edit, int maxTypedChars);
  // The widget takes the text as set from code, with no change.
  void Attach(QLineEdit* edit);
  void SetText(const std::string& text) override;
  std::string Text() const override;
  void OnChange(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  int max_;
  QString text_;  // until there is a widget
  QLineEdit* edit_ = nullptr;
  TypingLimit* limit_ = nullptr;
  std::function<void()> handler_;
};

class QtButton final : public Button {
 public:
  void Attach(QPushButton* button);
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
  // `beforeShow` runs before every show: it builds what is still to be built.
  QtWindow(PanelWidget& widget, std::function<void()> beforeShow)
      : widget_(widget), beforeShow_(std::move(beforeShow)) {}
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
  void OnClosed(std::function<void()> handler) { closed_handler_ = std::move(handler); }

 private:
  PanelWidget& widget_;
  std::function<void()> beforeShow_;
  std::function<void(std::int16_t&)> unload_;
  std::function<void()> closed_handler_;
  bool closed_ = false;
};

}  // namespace zr806::qt
