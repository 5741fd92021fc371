#pragma once
// The shell's notification area, reached the way the shell exposes it: a message
// and an 88-byte notify-icon record (layout in platform/notify_icon_data.h).
#include <cstddef>
#include <cstdint>
#include <span>

namespace zr806 {

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;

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
