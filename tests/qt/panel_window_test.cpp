// The panel window on the offscreen platform: every control against the design,
// the typing limit, the change handlers, Hide, the close box and Picture1's handle.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backends/qt/artwork.h"
#include "backends/qt/qt_form.h"
#include "backends/qt/qt_handles.h"
#include "fakes/fakes.h"
#include "panel/panel806.h"
#include "platform/notify_icon_data.h"
#include "platform/panel_layout.h"
#include "qt/qt_app.h"

namespace zr806 {
namespace {

using test::App;
using test::RunLoopFor;
using test::RunLoopUntil;

// The panel on the Qt form, with fakes behind it.
struct QtPanelRig {
  // This member comes first because members are built in declaration order: App() has run by the
  // time the form, which holds widgets, is constructed. Moving it below the form would create
  // widgets without an application object, which Qt does not allow.
  struct AppFirst {
    AppFirst() { App(); }
  } app;
  fake::ScriptedBoard board;
  fake::MemoryStore store;
  fake::RecordingClock clock;
  fake::RecordingShell shell;
  fake::CollectingNotices notices;
  qt::QtPanelForm form;
  // Empty until Start(), so a test can look at the bare form or fill the store first. It is
  // declared last and therefore destroyed first, while the form and the fakes it was given still
  // exist.
  std::optional<Panel806> panel;

  // Builds the core in place on the form and the fakes. Stored settings are read and the tray icon
  // is added in here, so a test that wants other settings has to put them in the store before this
  // call.
  Panel806& Start() {
    return panel.emplace(form, PanelServices{board, store, clock, shell, notices});
  }
  // Looks the control up by object name and widget type. A miss is recorded as a failure but does
  // not end the test, and the result is then null, so tests that go on to use the pointer check it
  // themselves with ASSERT.
  template <class W = QWidget>
  W* Find(const char* name) {
    W* w = form.widget().findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
};

// Sends the press and the release straight to the widget and returns when both are handled, so the
// test needs neither keyboard focus nor a running loop. The text is what a line edit inserts;
// shortcuts and editing keys leave it empty.
void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
         const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QCoreApplication::sendEvent(w, &release);
}

// Qt's key codes for these characters equal the upper-case character code, while the text keeps
// the character as typed. The characters go in one at a time, so change handlers run in between
// and may replace the text the next character lands on.
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) Key(w, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

// Presses and releases at the centre of the widget. The release passes NoButton as the buttons
// still held, since that argument describes the state after the event.
void Click(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// A drag that enters, moves and drops text at the right end of the box.
void Drop(QWidget* w, const QString& text) {
  // The three events only borrow this object. It can live on the stack because sendEvent returns
  // after the event has been handled.
  QMimeData mime;
  mime.setText(text);
  // Two pixels in from the right edge lies beyond a short text, so the drop lands after its last
  // character and appends.
  const QPoint at(w->width() - 2, w->height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &move);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &drop);
}

// Selects the whole text and deletes it as a single edit, by the same key path a user takes.
// Unlike setText, this also passes through whatever guards typing.
void ClearByKeyboard(QLineEdit* edit) {
  Key(edit, Qt::Key_A, Qt::ControlModifier);
  Key(edit, Qt::Key_Backspace);
}

QColor Colour(layout::Rgb c) { return QColor(c.r, c.g, c.b); }
// The design's numbers are left, top, width and height, which is also what this QRect constructor
// takes; it does not take a right and bottom edge.
QRect Rect(layout::Pixels p) { return QRect(p.left, p.top, p.width, p.height); }

// --- The window and its controls against the design ---

TEST(PanelWindow, ControlsSitWhereTheDesignPutsThem) {
  QtPanelRig rig;
  // The design's own numbers, so that a wrong layout constant shows too.
  const struct {
    const char* name;
    layout::Pixels design;
    QRect literal;
  } rows[] = {
      {"Timedis", layout::kTimedis.pixels(), {128, 24, 113, 21}},
      {"Image1", layout::kImage1.pixels(), {24, 8, 80, 60}},
      {"Label3", layout::kLabel3.pixels(), {0, 89, 121, 17}},
      {"Offset", layout::kOffset.pixels(), {128, 88, 41, 21}},
      {"Label2", layout::kLabel2.pixels(), {32, 122, 89, 17}},
      {"UpRate", layout::kUpRate.pixels(), {128, 120, 41, 21}},
      {"Hide", layout::kHide.pixels(), {192, 120, 49, 25}},
      {"Picture1", layout::kPicture1.pixels(), {8, 112, 33, 41}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Checked apart from the widget's geometry below, so a failure tells a wrong layout constant
    // from a control put in the wrong place.
    EXPECT_EQ(Rect(row.design), row.literal);
    QWidget* w = rig.Find(row.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), row.literal);
    // Every control lies inside the client area.
    EXPECT_TRUE(rig.form.widget().rect().contains(w->geometry()));
  }
  EXPECT_EQ(Rect(layout::kWinrtCtl1.pixels()), QRect(8, 0, 41, 41));
  // Searched directly and not through Find(), which would record a failure for the very absence
  // expected here.
  EXPECT_EQ(rig.form.widget().findChild<QWidget*>("WinrtCtl1"), nullptr);  // no face
}

TEST(PanelWindow, IsAFixedGreyWindowWithACloseBoxOnly) {
  QtPanelRig rig;
  QWidget& w = rig.form.widget();
  EXPECT_EQ(w.windowTitle(), "ZR806 Time Sync 32");
  EXPECT_STREQ(layout::kCaption, "ZR806 Time Sync 32");
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(w.minimumSize(), QSize(253, 158));
  EXPECT_EQ(w.maximumSize(), QSize(253, 158));
  EXPECT_EQ(Rect(layout::kWindow), QRect(85, 105, 253, 158));
  EXPECT_EQ(w.pos(), QPoint(85, 105));
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w.palette().color(QPalette::Window), QColor(192, 192, 192));
  EXPECT_EQ(Colour(layout::kBackground), QColor(192, 192, 192));
  // A QFont reports the family that was asked for, not the one matched, so this holds on machines
  // without that font.
  EXPECT_EQ(w.font().families().value(0), "MS Sans Serif");
  EXPECT_EQ(w.font().pixelSize(), 11);  // 8.25 pt at 96 dpi
  EXPECT_TRUE(w.font().bold());
  const auto sizes = w.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));
}

TEST(PanelWindow, LabelsShowTheirTextsAndColours) {
  QtPanelRig rig;
  auto* timedis = rig.Find<QLabel>("Timedis");
  auto* label3 = rig.Find<QLabel>("Label3");
  auto* label2 = rig.Find<QLabel>("Label2");
  ASSERT_TRUE(timedis && label3 && label2);

  EXPECT_EQ(timedis->text(), "");
  EXPECT_EQ(timedis->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_EQ(timedis->palette().color(QPalette::WindowText), QColor(255, 255, 0));
  // Without this flag a label leaves its background to the parent, and the black set in its
  // palette would not be painted.
  EXPECT_TRUE(timedis->autoFillBackground());
  EXPECT_EQ(timedis->frameShape(), QFrame::Panel);  // the single-line border
  EXPECT_TRUE(timedis->alignment() & Qt::AlignHCenter);
  // Points become pixels at 96 dpi by 96/72: 9.75 * 96 / 72 = 13, just as 8.25 gives the 11 of the
  // other labels.
  EXPECT_EQ(timedis->font().pixelSize(), 13);  // 9.75 pt
  EXPECT_TRUE(timedis->font().bold());

  EXPECT_EQ(label3->text(), "Offset (+/- 250 mS):");
  EXPECT_EQ(label2->text(), "Update Period:");
  for (QLabel* label : {label3, label2}) {
    EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    EXPECT_EQ(label->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_EQ(label->font().pixelSize(), 11);
  }
}

TEST(PanelWindow, TextBoxesAndButtonCarryTheirTooltips) {
  QtPanelRig rig;
  QLineEdit* offset = rig.Edit("Offset");
  QLineEdit* upRate = rig.Edit("UpRate");
  auto* hide = rig.Find<QPushButton>("Hide");
  ASSERT_TRUE(offset && upRate && hide);
  EXPECT_EQ(offset->toolTip(), "Compensates for any time lead / lag in the Windows system");
  EXPECT_EQ(upRate->toolTip(), "# of seconds between updates of the Windows system clock");
  EXPECT_EQ(hide->toolTip(), "Hide Control Panel");
  EXPECT_EQ(hide->text(), "HIDE");
  EXPECT_EQ(offset->text(), "");  // empty until the settings are loaded
  EXPECT_EQ(upRate->text(), "");
  EXPECT_EQ(offset->palette().color(QPalette::Base), QColor(255, 255, 255));
  // No length limit: it would cut text set from code.
  EXPECT_EQ(offset->maxLength(), QLineEdit().maxLength());
}

TEST(PanelWindow, HideButtonFaceIsPaintedGreen) {
  QtPanelRig rig;
  auto* hide = rig.Find<QPushButton>("Hide");
  ASSERT_NE(hide, nullptr);
  EXPECT_EQ(hide->palette().color(QPalette::Button), QColor(0, 255, 0));
  // A style may paint a button without using the palette's colour, so the painted pixels are
  // checked as well. On a face of 49 by 25 the points below are (3,3), (4,12) and (45,20).
  const QImage face = hide->grab().toImage();
  // Inside the bevel, away from the caption.
  for (const QPoint at : {QPoint(3, 3), QPoint(4, face.height() / 2), QPoint(face.width() - 4, 20)})
    EXPECT_EQ(face.pixelColor(at), QColor(0, 255, 0)) << at.x() << "," << at.y();
}

TEST(PanelWindow, TextsFitTheirControlsInTheChosenFont) {
  QtPanelRig rig;
  const struct {
    const char* name;
    QString text;
    int room;  // width left for the text inside frame and margins
  } rows[] = {
      {"Label3", "Offset (+/- 250 mS):", 121},
      {"Label2", "Update Period:", 89},
      {"Timedis", "23:59:59", 113 - 4},
      {"Hide", "HIDE", 49 - 8},
      {"Offset", "-250", 41 - 8},
      {"UpRate", "9999", 41 - 8},
  };
  for (const auto& row : rows) {
    QWidget* w = rig.Find(row.name);
    ASSERT_NE(w, nullptr);
    // Measured with the font the machine really supplies, which may be a substitute; the message
    // therefore names the matched family and not the requested one.
    EXPECT_LE(QFontMetrics(w->font()).horizontalAdvance(row.text), row.room)
        << row.name << " in " << QFontInfo(w->font()).family().toStdString();
  }
}

TEST(PanelWindow, FocusMovesOffsetUpRateHide) {
  QtPanelRig rig;
  QWidget& w = rig.form.widget();
  rig.form.Self().SetVisible(true);
  QLineEdit* offset = rig.Edit("Offset");
  ASSERT_NE(offset, nullptr);
  offset->setFocus();
  std::vector<std::string> order;
  // Four rounds over three controls: the name is noted before Tab is sent, so the fourth entry
  // shows that focus wraps from Hide back to Offset.
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(w.focusWidget(), nullptr);
    order.push_back(w.focusWidget()->objectName().toStdString());
    Key(w.focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Offset", "UpRate", "Hide", "Offset"}));
  EXPECT_EQ(std::vector<std::string>(layout::kFocusOrder.begin(), layout::kFocusOrder.end()),
            (std::vector<std::string>{"Offset", "UpRate", "Hide"}));
  for (const char* name : {"Timedis", "Label3", "Label2", "Image1"})
    EXPECT_EQ(rig.Find(name)->focusPolicy(), Qt::NoFocus) << name;
}

TEST(PanelWindow, PicturesHoldTheirArtwork) {
  QtPanelRig rig;
  // A child counts as invisible while its window is hidden. Without this the check that Picture1
  // is not visible would pass whatever its own state.
  rig.form.Self().SetVisible(true);
  auto* image1 = rig.Find<QLabel>("Image1");
  auto* picture1 = rig.Find<QLabel>("Picture1");
  ASSERT_TRUE(image1 && picture1);
  EXPECT_TRUE(image1->isVisible());
  EXPECT_EQ(image1->pixmap().size(), QSize(80, 60));
  EXPECT_FALSE(picture1->isVisible());  // never, not even with the window shown
  EXPECT_EQ(picture1->pixmap().size(), QSize(32, 32));

  const QImage bitmap = qt::Image1Bitmap();
  EXPECT_EQ(bitmap.size(), QSize(80, 60));
  EXPECT_EQ(bitmap.format(), QImage::Format_Indexed8);
  EXPECT_LE(bitmap.colorCount(), 256);
  for (int size : {16, 22, 24, 32, 48}) {
    // Brought to plain ARGB so that the alpha and the colours compared below are read alike,
    // whatever format the icon was made in.
    const QImage icon = qt::PanelIconImage(size).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(size, size));
    // Gathers the distinct fully opaque colours; pixels with any transparency are left out. More
    // than two shows that something was drawn, at most sixteen that the palette stays small.
    std::set<QRgb> colours;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if (qAlpha(icon.pixel(x, y)) == 255) colours.insert(icon.pixel(x, y));
    EXPECT_LE(colours.size(), 16u) << size;
    EXPECT_GT(colours.size(), 2u) << size;
  }
  // The window keeps its two sizes; the tray is offered each size drawn for it.
  EXPECT_EQ(qt::PanelIcon().availableSizes(), (QList<QSize>{{32, 32}, {16, 16}}));
  EXPECT_EQ(qt::TrayIcon().availableSizes(),
            (QList<QSize>{{48, 48}, {32, 32}, {24, 24}, {22, 22}, {16, 16}}));
  // Five sizes match the tray icon's list above, where the window's icon has two, so the handle
  // must lead to the tray's set.
  EXPECT_EQ(qt::IconFromHandle(rig.form.Picture1().hIcon()).availableSizes().size(), 5);
}

// --- With the panel core on it ---

TEST(PanelWindow, StaysHiddenThroughStartUpWithTheFieldsLoaded) {
  QtPanelRig rig;
  rig.Start();
  // Gives the loop a chance to deliver anything queued during start-up, so a delayed show would be
  // caught too.
  RunLoopFor(20);
  EXPECT_FALSE(rig.form.widget().isVisible());
  EXPECT_FALSE(rig.form.Self().Visible());
  EXPECT_EQ(rig.Edit("UpRate")->text(), "60");
  EXPECT_EQ(rig.Edit("Offset")->text(), " 0");
  EXPECT_EQ(rig.Find<QLabel>("Timedis")->text(), "");  // until the first clock cycle
  EXPECT_TRUE(rig.form.PollingTimer().Enabled());
  EXPECT_FALSE(rig.form.TimeLag().Enabled());
}

TEST(PanelWindow, TypingAFifthCharacterIsRefused) {
  QtPanelRig rig;
  rig.Start();
  // Texts the handlers keep as typed (an offset over 250 would be reset).
  const struct {
    const char* name;
    QString first, fifth;
  } rows[] = {{"Offset", "-0.1", "5"}, {"UpRate", "1234", "5"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QLineEdit* edit = rig.Edit(row.name);
    ASSERT_NE(edit, nullptr);
    ClearByKeyboard(edit);
    // Five characters are typed one by one. The first four are accepted and the fifth leaves the
    // text as it was.
    Type(edit, row.first + row.fifth);
    EXPECT_EQ(edit->text(), row.first);

    ClearByKeyboard(edit);
    Type(edit, row.first.left(2));
    // For Offset the box holds "-0" and the clipboard ".15", which would make five characters. For
    // UpRate it is "12" and "345". A refused paste must not be cut down to the part that fits.
    QGuiApplication::clipboard()->setText(row.first.mid(2) + row.fifth);
    Key(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), row.first.left(2));  // five with the paste: refused whole
    // One character fits: "-0" becomes "-0." and "12" becomes "123", so the refusal above came
    // from the length and not from pasting as such.
    QGuiApplication::clipboard()->setText(row.first.mid(2, 1));
    Key(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), row.first.left(3));

    // Dropping follows the same rule. "15" onto "-0." and "45" onto "123" would make five and are
    // refused whole; the single "1" or "4" dropped next is accepted.
    Drop(edit, row.first.mid(3) + row.fifth);
    EXPECT_EQ(edit->text(), row.first.left(3));
    Drop(edit, row.first.mid(3));
    EXPECT_EQ(edit->text(), row.first);
  }
  // The store holds the last accepted texts, so none of the refused edits reached it. UpRate is
  // stored under the name UpdatePeriod.
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "1234");
  EXPECT_EQ(rig.store.Stored("Offset"), "-0.1");
}

TEST(PanelWindow, TextSetFromCodeIsKeptWhole) {
  QtPanelRig rig;
  rig.Start();
  QLineEdit* offset = rig.Edit("Offset");
  ASSERT_NE(offset, nullptr);
  rig.form.Offset().SetText(" -250");
  EXPECT_EQ(offset->text(), " -250");
  EXPECT_EQ(rig.form.Offset().Text(), " -250");
  // The interval is 650 minus the offset: 650 - (-250) = 900. The store gets the text without its
  // leading blank.
  EXPECT_EQ(rig.form.TimeLag().Interval(), 900);
  EXPECT_EQ(rig.store.Stored("Offset"), "-250");

  // Nothing more can be typed onto it; once shortened, the limit is four again,
  // the sign position's blank not counted.
  Key(offset, Qt::Key_End);
  Type(offset, "1");
  EXPECT_EQ(offset->text(), " -250");
  Key(offset, Qt::Key_Backspace);
  EXPECT_EQ(offset->text(), " -25");
  // 650 - (-25) = 675: deleting a character runs the change handler just as typing does.
  EXPECT_EQ(rig.form.TimeLag().Interval(), 675);
  Type(offset, "0");
  EXPECT_EQ(offset->text(), " -250");
  Type(offset, "1");
  EXPECT_EQ(offset->text(), " -250");
}

// The field starts as " 0": deleting the 0 and typing -250 must give -250, not a
// silent -25 (a lag of 675 ms, 225 ms off).
TEST(PanelWindow, TypedOffsetAfterTheLeadingBlankKeepsFourCharacters) {
  QtPanelRig rig;
  rig.Start();
  QLineEdit* offset = rig.Edit("Offset");
  ASSERT_EQ(offset->text(), " 0");
  Key(offset, Qt::Key_End);
  // Takes away the 0 and leaves the single blank in front, so the text typed next follows that
  // blank.
  Key(offset, Qt::Key_Backspace);
  Type(offset, "-250");
  EXPECT_EQ(offset->text(), " -250");
  EXPECT_EQ(rig.form.TimeLag().Interval(), 900);
  EXPECT_EQ(rig.store.Stored("Offset"), "-250");
  Type(offset, "9");
  EXPECT_EQ(offset->text(), " -250");

  // Only one leading blank is free, and only in front: blanks typed elsewhere count.
  ClearByKeyboard(offset);
  // The first blank is free. The second blank, 2, 5 and 0 make four, so the last 0 is refused and
  // "  250" remains.
  Type(offset, "  2500");
  EXPECT_EQ(offset->text(), "  250");
  ClearByKeyboard(offset);
  // With no blank in front nothing is free: 2, 5, the blank and 0 already make four, and the 5 is
  // refused.
  Type(offset, "25 05");
  EXPECT_EQ(offset->text(), "25 0");
}

TEST(PanelWindow, StoredOffsetLongerThanTheLimitIsShownWhole) {
  QtPanelRig rig;
  // Has to come before Start(), which loads the settings. The text has five characters and no
  // leading blank, so it could not have been typed; the limit applies to typing and not to
  // loading.
  rig.store.Store("Offset", "-25.5");
  rig.Start();
  EXPECT_EQ(rig.Edit("Offset")->text(), "-25.5");
  EXPECT_EQ(rig.form.TimeLag().Interval(), 676);  // 675.5, half to even
}

TEST(PanelWindow, ChangeHandlerRunsNestedOncePerChange) {
  App();
  // Declared before the box that points to it, so the box is destroyed first.
  QLineEdit edit;
  qt::QtTextBox box(&edit, layout::kMaxTypedChars);
  std::vector<std::string> seen;
  // The handler changes the text it is being told about. SetText("0") runs it a second time, to
  // the end, before returning to the outer run; the inner run sees "0" and stops there. The order
  // of the entries in seen proves this nesting.
  box.OnChange([&] {
    seen.push_back(box.Text());
    if (box.Text() == " 300") {
      box.SetText("0");
      seen.push_back("back in the outer run");
    }
  });
  box.SetText(" 300");
  EXPECT_EQ(seen, (std::vector<std::string>{" 300", "0", "back in the outer run"}));
  EXPECT_EQ(edit.text(), "0");
  seen.clear();
  box.SetText("0");  // the same text: no change
  EXPECT_TRUE(seen.empty());
  // Setting the text left the cursor at the end, so the 7 goes after the 0. One key gives one
  // entry.
  Type(&edit, "7");
  EXPECT_EQ(seen, (std::vector<std::string>{"07"}));
}

TEST(PanelWindow, OutOfRangeOffsetIsResetInsideItsOwnChange) {
  QtPanelRig rig;
  rig.store.Store("Offset", "300");
  rig.Start();
  // 300 is beyond the limit of 250, so the handler replaces it with "0" while loading. This text
  // has no leading blank, unlike the " 0" a fresh start shows.
  EXPECT_EQ(rig.Edit("Offset")->text(), "0");
  EXPECT_EQ(rig.form.TimeLag().Interval(), 650);
  EXPECT_EQ(rig.store.Stored("Offset"), "0");

  QLineEdit* offset = rig.Edit("Offset");
  ClearByKeyboard(offset);
  // "2" and then "25" are both in range, giving a lag of 650 - 25 = 625. The next digit makes 251,
  // one past the limit, and brings the reset.
  Type(offset, "25");
  EXPECT_EQ(rig.form.TimeLag().Interval(), 625);
  Type(offset, "1");  // 251
  EXPECT_EQ(offset->text(), "0");
  EXPECT_EQ(rig.form.TimeLag().Interval(), 650);
  EXPECT_EQ(rig.store.Stored("Offset"), "0");
}

TEST(PanelWindow, HideHidesAndTheTimersRunOn) {
  QtPanelRig rig;
  rig.Start();
  rig.form.Self().SetVisible(true);
  ASSERT_TRUE(rig.form.widget().isVisible());
  Click(rig.Find("Hide"));
  EXPECT_FALSE(rig.form.widget().isVisible());
  EXPECT_TRUE(rig.form.PollingTimer().Enabled());
  EXPECT_EQ(rig.form.TimeLag().Interval(), 650);
  // Counts from here, so the calls made during start-up do not satisfy the wait. Five further
  // calls can come only while the loop runs with the window hidden.
  const std::size_t calls = rig.board.calls.size();
  EXPECT_TRUE(RunLoopUntil([&] { return rig.board.calls.size() >= calls + 5; }));
  // The one call is the icon added at the start; taking the icon away would be a second.
  EXPECT_EQ(rig.shell.calls.size(), 1u);  // the icon stays
}

TEST(PanelWindow, CloseBoxRunsTheUnloadOnceThenEnds) {
  QtPanelRig rig;
  rig.Start();
  int ended = 0;
  rig.form.OnClosed([&] { ++ended; });
  rig.form.Self().SetVisible(true);
  // Drops the calls made at start-up, so what is found afterwards comes from closing.
  rig.board.ClearCalls();
  EXPECT_TRUE(rig.form.Close());
  EXPECT_EQ(ended, 1);
  ASSERT_FALSE(rig.board.calls.empty());
  EXPECT_EQ(rig.board.calls.back().op, fake::DispatchId::BoardClose);
  // One call adds the icon at the start and one deletes it at the unload.
  ASSERT_EQ(rig.shell.calls.size(), 2u);
  EXPECT_EQ(rig.shell.calls.back().message, NIM_DELETE);
  // The close has already unloaded the form, so this must do nothing: a second pass would delete
  // the icon again or report the end twice.
  rig.form.EnsureUnloaded();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(rig.shell.calls.size(), 2u);
}

TEST(PanelWindow, UnloadRunsOnceWhenTheLoopEndsWithoutAClose) {
  QtPanelRig rig;
  rig.Start();
  // Stands for a loop that ends while the panel was never closed. The second call shows that the
  // unload is guarded even when no close came first.
  rig.form.EnsureUnloaded();
  rig.form.EnsureUnloaded();
  ASSERT_EQ(rig.shell.calls.size(), 2u);
  EXPECT_EQ(rig.shell.calls.back().message, NIM_DELETE);
}

// --- Picture1's window handle, as the tray uses it ---

TEST(PanelWindow, MessagesPostedToPicture1ReachItsMouseMoveHandler) {
  QtPanelRig rig;
  rig.Start();
  const WindowHandle hwnd = rig.form.Picture1().hWnd();
  ASSERT_NE(hwnd, 0u);
  // The record that went to the shell names this handle and the panel icon.
  ASSERT_EQ(rig.shell.calls.size(), 1u);
  // The span has a fixed extent, so the count passed must be exactly kNotifyIconDataSize and the
  // record must hold at least that many bytes.
  const auto nid = NOTIFYICONDATA::FromBytes(std::span<const std::uint8_t, kNotifyIconDataSize>(
      rig.shell.calls[0].record.data(), kNotifyIconDataSize));
  ASSERT_TRUE(nid);
  EXPECT_EQ(nid->hWnd, hwnd);
  const QIcon icon = qt::IconFromHandle(nid->hIcon);
  EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));

  // A move or a right click over the icon does nothing; a left release shows the panel.
  for (std::uint32_t code : {WM_MOUSEMOVE, WM_RBUTTONUP, WM_LBUTTONDOWN}) {
    // The message itself is a mouse move each time; what really happened over the icon travels in
    // the last word.
    ASSERT_TRUE(qt::PostWindowMessage(hwnd, {WM_MOUSEMOVE, 1, code}));
    RunLoopFor(5);
    EXPECT_FALSE(rig.form.widget().isVisible()) << code;
  }
  // Minimized beforehand, so that the left release has to restore the window as well as show it.
  rig.form.widget().setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(qt::PostWindowMessage(hwnd, {WM_MOUSEMOVE, 1, WM_LBUTTONUP}));
  EXPECT_FALSE(rig.form.widget().isVisible());  // delivered by the loop, not at once
  EXPECT_TRUE(RunLoopUntil([&] { return rig.form.widget().isVisible(); }));
  EXPECT_FALSE(rig.form.widget().windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(rig.Find("Picture1")->isVisible());
}

TEST(PanelWindow, HandlesThatAreGoneTakeNoMessages) {
  App();
  WindowHandle gone = 0;
  IconHandle goneIcon = 0;
  int received = 0;
  {
    // The counter lives outside this block because the handle must go first: the message is posted
    // while the handle is valid and is still queued when the block ends. It must then be dropped,
    // not delivered to a receiver that no longer exists.
    qt::OwnedWindowHandle h([&](const qt::WindowMessage&) { ++received; });
    qt::OwnedIconHandle icon(qt::PanelIcon());
    gone = h.get();
    goneIcon = icon.get();
    EXPECT_FALSE(qt::IconFromHandle(goneIcon).isNull());
    ASSERT_TRUE(qt::PostWindowMessage(gone, {WM_MOUSEMOVE, 0, 0}));
  }  // released before the loop delivers
  RunLoopFor(5);
  EXPECT_EQ(received, 0);
  // Posting to a released handle is refused at once, whereas the earlier post was accepted and
  // dropped later. Handle 0 is refused too.
  EXPECT_FALSE(qt::PostWindowMessage(gone, {WM_MOUSEMOVE, 0, 0}));
  EXPECT_FALSE(qt::SendWindowMessage(0, {WM_MOUSEMOVE, 0, 0}));
  EXPECT_TRUE(qt::IconFromHandle(goneIcon).isNull());
  EXPECT_TRUE(qt::IconFromHandle(0).isNull());
}

// The last word splits into two signed 16-bit halves, the low one for x and the high one for y.
// WM_LBUTTONUP is 0x0202, so x is 514 and y is 0: the handler recognises the button event by its
// x. In 0xFFFF0005 the low half is 5 and the high half 0xFFFF is -1, not 65535.
TEST(PanelWindow, MouseMoveArgumentsComeFromTheMessageWords) {
  const qt::MouseMoveArgs a = qt::MouseMoveFromMessage({WM_MOUSEMOVE, 1, WM_LBUTTONUP});
  EXPECT_EQ(a.x, 514.0f);
  EXPECT_EQ(a.y, 0.0f);
  const qt::MouseMoveArgs b = qt::MouseMoveFromMessage({WM_MOUSEMOVE, 1, 0xFFFF0005});
  EXPECT_EQ(b.x, 5.0f);
  EXPECT_EQ(b.y, -1.0f);
}

}  // namespace
}  // namespace zr806
