/*
 * Builds the panel in two stages. The constructor sets up the top-level widget, its hidden native
 * window and the control objects; the child widgets are made by BuildChildren, on the first show
 * or the first call of widget(). Until then the controls hold their own state, and attaching them
 * hands it to the widgets and connects the widgets' signals. Closing runs the other way, from the
 * widget's close event to the window object's unload.
 */
#include "backends/qt/qt_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <utility>

#include "backends/qt/artwork.h"
#include "backends/qt/native_window.h"
#include "backends/qt/qt_design.h"
#include "platform/panel_layout.h"

namespace zr806::qt {

namespace {

// The parent owns the label and deletes it, as with the other widgets made here.
QLabel* MakeLabel(QWidget* parent, const layout::LabelDesign& d) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(d.name));
  label->setGeometry(ToQRect(d.pixels()));
  // Keeps Qt from reading markup in a text that happens to look like it.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(d.text));
  label->setAlignment(ToQtAlignment(d.align) | Qt::AlignVCenter);
  if (d.border == layout::Border::Single) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
  }
  label->setFont(DesignFont(d.font));
  // Without this a child label lets its parent's background through, and the back colour set below
  // would not be painted.
  label->setAutoFillBackground(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, ToQColor(d.colours.back));
  pal.setColor(QPalette::WindowText, ToQColor(d.colours.fore));
  label->setPalette(pal);
  return label;
}

// Sets looks only; the text and the typing limit come from QtTextBox::Attach.
QLineEdit* MakeTextBox(QWidget* parent, const layout::TextBoxDesign& d) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(d.name));
  edit->setGeometry(ToQRect(d.pixels()));
  edit->setToolTip(QString::fromUtf8(d.tooltip));
  edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette pal = edit->palette();
  pal.setColor(QPalette::Base, ToQColor(layout::kTextBoxColours.back));
  pal.setColor(QPalette::Text, ToQColor(layout::kTextBoxColours.fore));
  edit->setPalette(pal);
  return edit;
}

// A style sheet paints the face in its own colour whatever the desktop's style
// (a palette alone is ignored or tinted by most), with a raised bevel that sinks
// while pressed.
QString ButtonStyleSheet(layout::Rgb face) {
  // Each arg call fills the lowest marker left, so red, green and blue must come in this order: a
  // face of 255, 128, 0 gives rgb(255, 128, 0).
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
  // An explicit false keeps the picture hidden when the parent is shown; with true it appears
  // together with the parent.
  picture->setVisible(d.visible);
  return picture;
}

}  // namespace

// The window object refers to the widget and its callback captures this form, so the form must
// stay at one address and the widget must outlive the window's use of it.
QtPanelForm::QtPanelForm()
    : widget_(std::make_unique<PanelWidget>()),
      window_(std::make_unique<QtWindow>(*widget_, [this] { BuildChildren(); })),
      timedis_(std::make_unique<QtLabel>()),
      offset_(std::make_unique<QtTextBox>(layout::kMaxTypedChars)),
      upRate_(std::make_unique<QtTextBox>(layout::kMaxTypedChars)),
      hide_(std::make_unique<QtButton>()),
      pollingTimer_(timers_.scheduler(), layout::kPollingIntervalMs, /*enabled=*/true),
      timeLag_(timers_.scheduler(), layout::kTimeLagIntervalMs, /*enabled=*/false) {
  QWidget& w = *widget_;
  w.setObjectName(QStringLiteral("Panel806"));
  w.setWindowTitle(QString::fromUtf8(layout::kCaption));
  const QIcon icon = PanelIcon();
  w.setWindowIcon(icon);
  w.setFont(DesignFont(layout::kFont));
  QPalette pal = w.palette();
  pal.setColor(QPalette::Window, ToQColor(layout::kBackground));
  w.setPalette(pal);
  w.setAutoFillBackground(true);
  w.setFixedSize(layout::kWindow.width, layout::kWindow.height);
  w.move(layout::kWindow.left, layout::kWindow.top);
  picture1_ = std::make_unique<QtPictureBox>(TrayIcon());

  // From here a close event asks the window's unload handler; with no owner it is simply accepted.
  widget_->SetOwner(window_.get());
  // The window exists from the start, hidden, as the form's does; the taskbar
  // request goes on it before the first show.
  w.winId();
  // QtWindow::SetVisible repeats this before each show.
  KeepOutOfTaskbar(w);
}

void QtPanelForm::BuildChildren() {
  // Marked as built before the work starts, so later calls return at once and do not make a second
  // set of widgets. The first call has to come before the window is shown: most children are never
  // shown one by one and appear only with their parent.
  if (std::exchange(built_, true)) return;
  QWidget& w = *widget_;
  // Created in the focus order; setTabOrder below keeps it whatever comes later.
  MakePicture(&w, layout::kImage1, QPixmap::fromImage(Image1Bitmap()));
  // Only widgets with a control behind them are kept in a variable; the rest stay as designed,
  // held by the parent.
  auto* timedis = MakeLabel(&w, layout::kTimedis);
  MakeLabel(&w, layout::kLabel3);
  MakeLabel(&w, layout::kLabel2);
  auto* offset = MakeTextBox(&w, layout::kOffset);
  auto* upRate = MakeTextBox(&w, layout::kUpRate);
  auto* hide = MakeButton(&w, layout::kHide);
  MakePicture(&w, layout::kPicture1, w.windowIcon().pixmap(32, 32));
  QWidget::setTabOrder(offset, upRate);
  QWidget::setTabOrder(upRate, hide);

  // Puts the text the control holds so far in place of the design's, so a SetText made before the
  // widgets existed is not lost.
  timedis_->Attach(timedis);
  offset_->Attach(offset);
  upRate_->Attach(upRate);
  hide_->Attach(hide);
}

// A close event that arrives while the members are being destroyed then finds no owner, instead of
// calling Unload on a window object that may be gone.
QtPanelForm::~QtPanelForm() { widget_->SetOwner(nullptr); }

// Builds the children first, so a caller gets the complete panel even if it was never shown.
QWidget& QtPanelForm::widget() {
  BuildChildren();
  return *widget_;
}

// Goes through PanelWidget::closeEvent, so the unload handler runs and can cancel; the result is
// then false and the panel stays. Once an unload has gone through, further calls do not run the
// handlers again.
bool QtPanelForm::Close() { return widget_->close(); }

}  // namespace zr806::qt
