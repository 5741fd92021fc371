/*
 * Builds the panel's window from the layout's designs and adapts its Qt widgets to the toolkit
 * interfaces. The widgets are children of the window widget, which owns them; the adapters only
 * borrow them and pass Qt's signals on to whatever handler is stored at that moment. A close goes
 * from PanelWidget's close event to QtWindow::Unload, whose answer accepts or ignores it. The
 * form's constructor makes the widgets first, then the adapters, then links the widget to its
 * QtWindow, and the destructor cuts that link first.
 */
#include "platform/qt/qt_form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "platform/notify_icon_data.h"
#include "platform/panel_layout.h"
#include "platform/qt/artwork.h"
#include "platform/qt/native_window.h"
#include "platform/qt/qt_design.h"

namespace zr806::qt {

class PanelWidget final : public QWidget {
 public:
  PanelWidget() : QWidget(nullptr, PanelWindowFlags()) {}
  void SetOwner(QtWindow* owner) { owner_ = owner; }

 protected:
  // Ignoring the event keeps the window open and makes close() return false, which
  // QtPanelForm::Close passes on. Without an owner there is no one to ask, so the close goes
  // through.
  void closeEvent(QCloseEvent* event) override {
    if (!owner_ || owner_->Unload())
      event->accept();
    else
      event->ignore();
  }

 private:
  // Borrowed from the form: null until its constructor has built the controls, and null again once
  // its destructor starts.
  QtWindow* owner_ = nullptr;
};

// --- Label ---

void QtLabel::SetText(const std::string& text) {
  // Kept beside the label so that Text() gives back the exact bytes, even where the conversion
  // from UTF-8 replaces malformed ones.
  text_ = text;
  label_->setText(QString::fromStdString(text));
}

// --- TextBox ---

QValidator::State TypingLimit::validate(QString& input, int&) const {
  if (input == fromCode_) return Acceptable;
  // The offset is shown after a blank sign position: the user did not type it, and
  // counting it would leave room for only "-25" of "-250".
  const qsizetype counted = input.toUcs4().size() - (input.startsWith(QLatin1Char(' ')) ? 1 : 0);
  // The count is in code points, so a character stored as a surrogate pair takes one place. With a
  // limit of 4, " -250" counts 4 and passes, " -2500" counts 5 and the edit is refused.
  return counted <= max_ ? Acceptable : Invalid;
}

// Without the clearing, a user who had shortened a long text set from code could type it back past
// the limit.
void TypingLimit::TextNowIs(const QString& text) {
  if (text != fromCode_) fromCode_.clear();
}

// The validator is a child of the line edit and is deleted with it.
QtTextBox::QtTextBox(QLineEdit* edit, int maxTypedChars)
    : edit_(edit), limit_(new TypingLimit(maxTypedChars, edit)) {
  edit_->setValidator(limit_);
  // textChanged comes at once inside setText, and once per real change.
  QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this](const QString& text) {
    // Must come before the handler, which may call SetText itself. Run afterwards, it would
    // compare the older text with the newer exemption and wipe it.
    limit_->TextNowIs(text);
    if (handler_) handler_();
  });
}

void QtTextBox::SetText(const std::string& text) {
  const QString q = QString::fromStdString(text);
  // Must precede setText, which emits textChanged before it returns. Setting the text already
  // shown emits nothing but still renews its exemption.
  limit_->AllowFromCode(q);
  edit_->setText(q);
}

std::string QtTextBox::Text() const { return edit_->text().toStdString(); }

// --- Button ---

QtButton::QtButton(QPushButton* button) {
  // The handler is looked up at each click, so OnClick may be called after construction or replace
  // an earlier handler.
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
  // By the tray's convention x tells which mouse message the shell saw; it is not a place on the
  // box.
  handler_(0, 0, a.x, a.y);
}

// --- Window ---

void QtWindow::SetVisible(bool visible) {
  // Qt counts a minimised window as visible, so bringing one back takes SetWindowState, not this.
  if (visible == widget_.isVisible()) return;
  if (visible) {
    // Asked ahead of show(), so that the request is in place when the window appears.
    KeepOutOfTaskbar(widget_);
    widget_.show();
  } else {
    widget_.hide();
  }
}

bool QtWindow::Visible() const { return widget_.isVisible(); }

void QtWindow::SetWindowState(WindowState state) {
  // On a hidden window the state takes effect at the next show.
  widget_.setWindowState(state == WindowState::Minimized ? Qt::WindowMinimized : Qt::WindowNoState);
}

void QtWindow::SetFocus() {
  // Raising only changes the stacking; activation asks for the keyboard focus and has no effect on
  // a hidden window.
  widget_.raise();
  widget_.activateWindow();
}

// Reached from the close event and from EnsureUnloaded; once a close has gone through, later calls
// return true and run no handler. A cancelled close leaves closed_ false, so the next attempt asks
// the handler again.
bool QtWindow::Unload() {
  if (closed_) return true;
  std::int16_t cancel = 0;
  if (unload_) unload_(cancel);
  if (cancel != 0) return false;
  // Set before the closed handler runs, so that a close made from inside it returns at once
  // instead of running both handlers again.
  closed_ = true;
  if (closed_handler_) closed_handler_();
  return true;
}

// --- The form ---

namespace {

QLabel* MakeLabel(QWidget* parent, const layout::LabelDesign& d) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(d.name));
  label->setGeometry(ToQRect(d.pixels()));
  // QLabel otherwise guesses the format and would render text that looks like markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(d.text));
  label->setAlignment(ToQtAlignment(d.align) | Qt::AlignVCenter);
  if (d.border == layout::Border::Single) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
  }
  label->setFont(DesignFont(d.font));
  // Without this the label leaves its background unpainted and the Window colour below would not
  // show.
  label->setAutoFillBackground(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, ToQColor(d.colours.back));
  pal.setColor(QPalette::WindowText, ToQColor(d.colours.fore));
  label->setPalette(pal);
  return label;
}

QLineEdit* MakeTextBox(QWidget* parent, const layout::TextBoxDesign& d) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(d.name));
  edit->setGeometry(ToQRect(d.pixels()));
  edit->setToolTip(QString::fromUtf8(d.tooltip));
  edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette pal = edit->palette();
  // A line edit paints with Base and Text, where a label uses Window and WindowText.
  pal.setColor(QPalette::Base, ToQColor(layout::kTextBoxColours.back));
  pal.setColor(QPalette::Text, ToQColor(layout::kTextBoxColours.fore));
  edit->setPalette(pal);
  return edit;
}

// A style sheet paints the face in its own colour whatever the desktop's style
// (a palette alone is ignored or tinted by most), with a raised bevel that sinks
// while pressed.
QString ButtonStyleSheet(layout::Rgb face) {
  return QStringLiteral(
             "QPushButton { background-color: rgb(%1, %2, %3); color: black;"
             " border-width: 2px; border-style: solid;"
             " border-top-color: white; border-left-color: white;"
             " border-bottom-color: rgb(64, 64, 64); border-right-color: rgb(64, 64, 64); }"
             "QPushButton:pressed { border-top-color: rgb(64, 64, 64);"
             " border-left-color: rgb(64, 64, 64);"
             " border-bottom-color: white; border-right-color: white; }")
      .arg(face.r)
      .arg(face.g)
      .arg(face.b);
}

QPushButton* MakeButton(QWidget* parent, const layout::ButtonDesign& d) {
  auto* button = new QPushButton(QString::fromUtf8(d.caption), parent);
  button->setObjectName(QString::fromLatin1(d.name));
  button->setGeometry(ToQRect(d.pixels()));
  button->setToolTip(QString::fromUtf8(d.tooltip));
  button->setAutoDefault(false);
  QPalette pal = button->palette();
  pal.setColor(QPalette::Button, ToQColor(d.face));
  pal.setColor(QPalette::ButtonText, Qt::black);
  button->setPalette(pal);
  button->setStyleSheet(ButtonStyleSheet(d.face));
  return button;
}

QLabel* MakePicture(QWidget* parent, const layout::PictureDesign& d, const QPixmap& pixmap) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(QString::fromLatin1(d.name));
  picture->setGeometry(ToQRect(d.pixels()));
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture->setPixmap(pixmap);
  // An explicit hide lasts: showing the window later does not reveal this child.
  picture->setVisible(d.visible);
  return picture;
}

}  // namespace

// The polling timer is armed here, before any handler is set, but it fires only through the Qt
// loop, and a firing without a handler does nothing. The time lag timer waits for SetEnabled.
QtPanelForm::QtPanelForm()
    : widget_(std::make_unique<PanelWidget>()),
      window_(std::make_unique<QtWindow>(*widget_)),
      pollingTimer_(layout::kPollingIntervalMs, /*enabled=*/true),
      timeLag_(layout::kTimeLagIntervalMs, /*enabled=*/false) {
  QWidget& w = *widget_;
  w.setObjectName(QStringLiteral("Panel806"));
  w.setWindowTitle(QString::fromUtf8(layout::kCaption));
  const QIcon icon = PanelIcon();
  w.setWindowIcon(icon);
  // Children without a font of their own, such as the text boxes and the button, inherit this one.
  w.setFont(DesignFont(layout::kFont));
  QPalette pal = w.palette();
  pal.setColor(QPalette::Window, ToQColor(layout::kBackground));
  w.setPalette(pal);
  w.setAutoFillBackground(true);
  w.setFixedSize(layout::kWindow.width, layout::kWindow.height);
  w.move(layout::kWindow.left, layout::kWindow.top);

  // Created in the focus order; setTabOrder below keeps it whatever comes later.
  auto* image1 = MakePicture(&w, layout::kImage1, QPixmap::fromImage(Image1Bitmap()));
  auto* timedis = MakeLabel(&w, layout::kTimedis);
  // The static labels get no adapter; the window alone keeps them.
  MakeLabel(&w, layout::kLabel3);
  MakeLabel(&w, layout::kLabel2);
  auto* offset = MakeTextBox(&w, layout::kOffset);
  auto* upRate = MakeTextBox(&w, layout::kUpRate);
  auto* hide = MakeButton(&w, layout::kHide);
  auto* picture1 = MakePicture(&w, layout::kPicture1, icon.pixmap(32, 32));
  (void)image1;
  (void)picture1;
  QWidget::setTabOrder(offset, upRate);
  QWidget::setTabOrder(upRate, hide);

  timedis_ = std::make_unique<QtLabel>(timedis);
  offset_ = std::make_unique<QtTextBox>(offset, layout::kMaxTypedChars);
  upRate_ = std::make_unique<QtTextBox>(upRate, layout::kMaxTypedChars);
  hide_ = std::make_unique<QtButton>(hide);
  picture1_ = std::make_unique<QtPictureBox>(icon);

  widget_->SetOwner(window_.get());
  // The window exists from the start, hidden, as the form's does; the taskbar
  // request goes on it before the first show.
  w.winId();
  KeepOutOfTaskbar(w);
}

// window_ is destroyed before widget_, being declared after it, so the widget must first forget
// its pointer to it.
QtPanelForm::~QtPanelForm() { widget_->SetOwner(nullptr); }

QWidget& QtPanelForm::widget() { return *widget_; }

// Qt sends the close event to a hidden window too, so the unload handler is also asked when the
// panel is out of sight.
bool QtPanelForm::Close() { return widget_->close(); }

}  // namespace zr806::qt
