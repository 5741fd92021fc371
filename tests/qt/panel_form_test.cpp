// The form before its widgets exist: its controls keep the form's semantics, and
// the widgets built at the first show start from the controls' state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "backends/qt/qt_form.h"
#include "platform/panel_layout.h"
#include "qt/qt_app.h"

namespace zr806 {
namespace {

using test::App;

QWidget* PanelWindow() {
  QWidget* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("Panel806")) {
      EXPECT_EQ(found, nullptr) << "more than one panel";
      found = w;
    }
  return found;
}

TEST(PanelForm, ChildWidgetsComeAtTheFirstShowWithTheControlsState) {
  App();
  qt::QtPanelForm form;
  QWidget* window = PanelWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_NE(window->internalWinId(), 0u);  // the native window is there, hidden
  EXPECT_TRUE(window->findChildren<QWidget*>().isEmpty());

  int clicks = 0;
  form.Hide().OnClick([&] { ++clicks; });
  form.Timedis().SetText("12:34:56");
  form.UpRate().SetText("60");
  form.Offset().SetText(" -250");  // longer than the typing limit: kept whole
  EXPECT_EQ(form.Timedis().Text(), "12:34:56");
  EXPECT_EQ(form.Offset().Text(), " -250");
  EXPECT_TRUE(window->findChildren<QWidget*>().isEmpty());

  std::vector<std::string> changes;
  form.Offset().OnChange([&] { changes.push_back(form.Offset().Text()); });
  form.Self().SetVisible(true);
  EXPECT_TRUE(changes.empty());  // handing the text over is no change
  auto* timedis = window->findChild<QLabel*>("Timedis");
  auto* offset = window->findChild<QLineEdit*>("Offset");
  auto* upRate = window->findChild<QLineEdit*>("UpRate");
  auto* hide = window->findChild<QPushButton*>("Hide");
  ASSERT_TRUE(timedis && offset && upRate && hide);
  EXPECT_EQ(timedis->text(), "12:34:56");
  EXPECT_EQ(offset->text(), " -250");
  EXPECT_EQ(upRate->text(), "60");
  hide->click();
  EXPECT_EQ(clicks, 1);

  // The typing limit carries over: nothing more goes onto the text set from code.
  offset->end(false);
  offset->insert("1");
  EXPECT_EQ(offset->text(), " -250");
  offset->backspace();
  EXPECT_EQ(changes, (std::vector<std::string>{" -25"}));
  form.Timedis().SetText("00:00:00");
  EXPECT_EQ(timedis->text(), "00:00:00");
}

// As ChangeHandlerRunsNestedOncePerChange, before the box has its widget.
TEST(PanelForm, TextBoxWithoutItsWidgetRunsItsHandlerNestedOncePerChange) {
  App();
  qt::QtTextBox box(layout::kMaxTypedChars);
  std::vector<std::string> seen;
  box.OnChange([&] {
    seen.push_back(box.Text());
    if (box.Text() == " 300") {
      box.SetText("0");
      seen.push_back("back in the outer run");
    }
  });
  box.SetText(" 300");
  EXPECT_EQ(seen, (std::vector<std::string>{" 300", "0", "back in the outer run"}));
  EXPECT_EQ(box.Text(), "0");
  seen.clear();
  box.SetText("0");
  EXPECT_TRUE(seen.empty());

  QLineEdit edit;
  box.Attach(&edit);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(edit.text(), "0");
  edit.insert("7");
  EXPECT_EQ(seen, (std::vector<std::string>{"07"}));
  box.SetText("1");
  EXPECT_EQ(edit.text(), "1");
}

}  // namespace
}  // namespace zr806
