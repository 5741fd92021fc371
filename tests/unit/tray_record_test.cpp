/*
 * Checks the tray icon from the bytes handed to the shell up to the clicks that come back from it.
 * The record tests compare what AddTrayIcon sends with a record built by hand, then parse it
 * again. The rig tests start the whole panel on fakes and follow the icon from start-up to the
 * closing of the window. Click codes are posted to picture1, and their effect is read from the
 * window's visibility, state and focus count.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/fakes.h"
#include "platform/notify_icon_data.h"
#include "tray/tray_icon.h"

namespace zr806 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The record as the shell reads it, written out by hand.
Bytes ExpectedRecord(std::uint32_t hwnd, std::uint32_t icon) {
  Bytes b;
  // Shifting out the low byte first fixes little-endian order whatever the host: 0x12345678
  // becomes 78 56 34 12. Six values of four bytes put the tip at offset 24.
  for (const std::uint32_t v : {88u, hwnd, 1u, 7u, 0x0200u, icon})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  const std::string tip = "VOQ ZR806 Control Panel";
  b.insert(b.end(), tip.begin(), tip.end());
  b.push_back(0);
  // The 23 characters of the tip fill offsets 24 to 46 and the NUL takes 47, so 40 spaces remain
  // up to 88. The padding is spaces, not zeros, and the comparison covers it too.
  b.resize(88, ' ');
  return b;
}

TEST(TrayRecord, AddsTheEightyEightByteRecord) {
  // The record is static state shared between tests, so it is cleared to keep an earlier test's
  // values out of this one.
  Module1::nid = {};
  fake::RecordingShell shell;
  MemoryPictureBox picture(0x12345678, 0x9ABCDEF0);
  AddTrayIcon(shell, picture);
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].message, NIM_ADD);
  const Bytes expected = ExpectedRecord(0x12345678, 0x9ABCDEF0);
  ASSERT_EQ(expected.size(), 88u);
  EXPECT_EQ(shell.calls[0].record, expected);
  EXPECT_EQ(shell.calls[0].record[4], 0x78);  // little-endian hWnd
  EXPECT_EQ(shell.calls[0].record[47], 0);    // NUL right after the tip
  EXPECT_EQ(shell.calls[0].record[48], ' ');

  const auto back = NOTIFYICONDATA::FromBytes(
      std::span<const std::uint8_t, kNotifyIconDataSize>(shell.calls[0].record.data(), 88));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Tip(), "VOQ ZR806 Control Panel");
  EXPECT_EQ(back->hWnd, 0x12345678u);
  EXPECT_EQ(back->hIcon, 0x9ABCDEF0u);
}

TEST(TrayRecord, ForeignSizeIsNotARecord) {
  std::array<std::uint8_t, kNotifyIconDataSize> bytes{};
  // The buffer still has 88 bytes; only the size stored in its first field says 92, and that alone
  // must make the parse fail.
  bytes[0] = 92;
  EXPECT_FALSE(NOTIFYICONDATA::FromBytes(bytes).has_value());
}

TEST(TrayRecord, TipFieldKeepsRoomForItsNul) {
  // Of 80 characters only 63 fit, at indexes 0 to 62, because the last of the 64 places belongs to
  // the NUL.
  const auto field = TipField(std::string(80, 'x').c_str());
  EXPECT_EQ(field[62], 'x');
  EXPECT_EQ(field[63], '\0');
  const auto shortField = TipField("ab");
  // Both strings are built with an explicit length of 4, since the NUL in the middle would
  // otherwise end them before the space is compared.
  EXPECT_EQ(std::string(shortField.data(), 4), std::string("ab\0 ", 4));
  EXPECT_EQ(shortField[63], ' ');
}

TEST(TrayRecord, AddedAtStartUpOnceAndDeletedAtShutdownWithTheSameRecord) {
  fake::PanelRig rig;
  rig.Start();
  // Showing and hiding the panel again and again must leave the shell with the single add from
  // start-up.
  for (int i = 0; i < 3; ++i) {
    rig.loop.form.picture1.Post(WM_LBUTTONUP);
    rig.loop.form.hide.Click();
    rig.loop.RunFor(std::chrono::milliseconds(50));
  }
  // A fatal check, because the calls are indexed further down.
  ASSERT_EQ(rig.shell.calls.size(), 1u);
  rig.loop.form.window.Close();
  ASSERT_EQ(rig.shell.calls.size(), 2u);
  EXPECT_EQ(rig.shell.calls[0].message, NIM_ADD);
  EXPECT_EQ(rig.shell.calls[1].message, NIM_DELETE);
  EXPECT_EQ(rig.shell.calls[0].record, rig.shell.calls[1].record);
  EXPECT_EQ(rig.shell.calls[0].record, ExpectedRecord(rig.loop.form.picture1.hWnd(), 0));
}

TEST(TrayRecord, NoTrayStillStartsThePanel) {
  fake::PanelRig rig;
  // Set before Start, since the icon is added during start-up; the refusal must not keep the board
  // from being opened.
  rig.shell.fail = true;
  Panel806& panel = rig.Start();
  EXPECT_EQ(rig.board.calls.front().op, fake::DispatchId::BoardOpen);
  EXPECT_EQ(panel.UpdateRate, 60);
  EXPECT_EQ(panel.Secctr, 2);
  EXPECT_TRUE(rig.loop.form.window.Close());
}

TEST(TrayClick, OnlyALeftButtonReleaseBringsThePanelBack) {
  struct Case {
    std::uint32_t code;
    bool shows;
  };
  const std::vector<Case> cases = {
      {WM_MOUSEMOVE, false},     {WM_LBUTTONDOWN, false}, {WM_LBUTTONUP, true},
      {WM_LBUTTONDBLCLK, false}, {WM_RBUTTONDOWN, false}, {WM_RBUTTONUP, false},
      {WM_RBUTTONDBLCLK, false}, {WM_MBUTTONUP, false},
  };
  for (const auto& c : cases) {
    // A new rig for each code starts the focus count at zero and keeps one case from showing the
    // window for the next.
    fake::PanelRig rig;
    rig.Start();
    auto& window = rig.loop.form.window;
    // Minimized first, so that a release has to restore the window as well as show it, and any
    // other code must leave it minimized.
    window.SetWindowState(WindowState::Minimized);
    rig.loop.form.picture1.Post(static_cast<float>(c.code));
    EXPECT_EQ(window.Visible(), c.shows) << std::hex << c.code;
    EXPECT_EQ(window.State(), c.shows ? WindowState::Normal : WindowState::Minimized);
    EXPECT_EQ(window.FocusCount(), c.shows ? 1 : 0);
  }
}

TEST(TrayClick, DoubleClickShowsOnTheFirstReleaseAndEachClickRefocuses) {
  fake::PanelRig rig;
  rig.Start();
  auto& window = rig.loop.form.window;
  auto& picture = rig.loop.form.picture1;
  picture.Post(WM_LBUTTONDOWN);
  EXPECT_FALSE(window.Visible());
  picture.Post(WM_LBUTTONUP);
  EXPECT_TRUE(window.Visible());
  EXPECT_EQ(window.FocusCount(), 1);
  picture.Post(WM_LBUTTONDBLCLK);
  // A double click arrives as down, up, double-click, up. Its two releases each give the focus,
  // which makes the count 2, while the double-click code itself adds nothing.
  picture.Post(WM_LBUTTONUP);
  EXPECT_EQ(window.FocusCount(), 2);

  // Already shown: a click gives the focus again and changes nothing else.
  picture.Post(WM_LBUTTONUP);
  EXPECT_TRUE(window.Visible());
  EXPECT_EQ(window.FocusCount(), 3);
}

}  // namespace
}  // namespace zr806
