#pragma once
// The shell's notification area, reached the way the shell exposes it: a message
// and an 88-byte notify-icon record (layout in platform/notify_icon_data.h). The
// shell's vocabulary lives here, in one place.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zr806 {

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_DELETE = 2;

constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;

constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;

constexpr std::size_t kNotifyIconDataSize = 88;

class ShellTray {
 public:
  virtual ~ShellTray() = default;
  // Adds (NIM_ADD) or deletes (NIM_DELETE) the icon the record describes. Returns
  // nonzero on success; callers may ignore it. Clicks on the icon are posted as
  // uCallbackMessage to the record's hWnd, with the mouse message in X.
  virtual std::int32_t Shell_NotifyIconA(
      std::uint32_t message, std::span<const std::uint8_t, kNotifyIconDataSize> record) = 0;
};

}  // namespace zr806
