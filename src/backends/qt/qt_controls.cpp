#include "backends/qt/qt_controls.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "backends/qt/native_window.h"
#include "backends/qt/qt_design.h"
#include "platform/shell_tray.h"

namespace zr806::qt {

PanelWidget::PanelWidget() : QWidget(nullptr, PanelWindowFlags()) {}

void PanelWidget::closeEvent(QCloseEvent* event) {
  if (!owner_ || owner_->Unload())
    event->accept();
  else
    event->ignore();
}

// --- Label ---

void QtLabel::Attach(QLabel* label) {
  label_ = label;
  label_->setText(QString::fromStdString(text_));
}

void QtLabel::SetText(const std::string& text) {
  text_ = text;
  if (label_) label_->setText(QString::fromStdString(text));
}

// --- TextBox ---

QValidator::State TypingLimit::validate(QString& input, int&) const {
  if (input == fromCode_) return Acceptable;
  // The offset is shown after a blank sign position: the user did not type it, and
  // counting it would leave room for only "-25" of "-250".
  const qsizetype counted = input.toUcs4().size() - (input.startsWith(QLatin1Char(' ')) ? 1 : 0);
  return counted <= max_ ? Acceptable : Invalid;
}

void TypingLimit::TextNowIs(const QString& text) {
  if (text != fromCode_) fromCode_.clear();
}

QtTextBox::QtTextBox(QLineEdit* edit, int maxTypedChars) : max_(maxTypedChars) { Attach(edit); }

void QtTextBox::Attach(QLineEdit* edit) {
  edit_ = edit;
  limit_ = new TypingLimit(max_, edit);
  edit_->setValidator(limit_);
  limit_->AllowFromCode(text_);
  edit_->setText(text_);
  // textChanged comes at once inside setText, and once per real change.
  QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this](const QString& text) {
    limit_->TextNowIs(text);
    if (handler_) handler_();
  });
}

void QtTextBox::SetText(const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (edit_) {
    limit_->AllowFromCode(q);
    edit_->setText(q);
    return;
  }
  // As the widget does: a change runs the handler at once, the same text nothing.
  if (q == text_) return;
  text_ = q;
  if (handler_) handler_();
}

std::string QtTextBox::Text() const { return (edit_ ? edit_->text() : text_).toStdString(); }

// --- Button ---

void QtButton::Attach(QPushButton* button) {
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    if (handler_) handler_();
  });
}

// --- PictureBox ---

QtPictureBox::QtPictureBox(const QIcon& icon)
    : icon_(icon), window_([this](const WindowMessage& m) { Receive(m); }) {}

void QtPictureBox::Receive(const WindowMessage& message) {
  // The box is never shown, so every mouse move it gets is the shell's.
  if (message.message != WM_MOUSEMOVE || !handler_) return;
  // The shell's wParam is the icon's uID, not a key state: no button, no shift.
  const MouseMoveArgs a = MouseMoveFromMessage(message);
  handler_(0, 0, a.x, a.y);
}

// --- Window ---

void QtWindow::SetVisible(bool visible) {
  if (visible == widget_.isVisible()) return;
  if (visible) {
    if (beforeShow_) beforeShow_();
    KeepOutOfTaskbar(widget_);
    widget_.show();
  } else {
    widget_.hide();
  }
}

bool QtWindow::Visible() const { return widget_.isVisible(); }

void QtWindow::SetWindowState(WindowState state) {
  widget_.setWindowState(state == WindowState::Minimized ? Qt::WindowMinimized : Qt::WindowNoState);
}

void QtWindow::SetFocus() {
  widget_.raise();
  widget_.activateWindow();
}

bool QtWindow::Unload() {
  if (closed_) return true;
  std::int16_t cancel = 0;
  if (unload_) unload_(cancel);
  if (cancel != 0) return false;
  closed_ = true;
  if (closed_handler_) closed_handler_();
  return true;
}

}  // namespace zr806::qt
