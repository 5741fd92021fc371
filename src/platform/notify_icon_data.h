#pragma once
// The notify-icon record in the shell's 8-bit-character layout: 88 bytes,
// little-endian.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell_tray.h"

namespace zr806 {

struct NOTIFYICONDATA {
  std::uint32_t cbSize = 0;
  std::uint32_t hWnd = 0;
  std::uint32_t uID = 0;
  std::uint32_t uFlags = 0;
  std::uint32_t uCallbackMessage = 0;
  std::uint32_t hIcon = 0;
  std::array<char, 64> szTip{};

  std::array<std::uint8_t, kNotifyIconDataSize> Bytes() const;
  // The record a byte image holds; nothing when cbSize is not 88.
  static std::optional<NOTIFYICONDATA> FromBytes(
      std::span<const std::uint8_t, kNotifyIconDataSize> bytes);
  // szTip up to its first NUL.
  std::string Tip() const;
};

}  // namespace zr806
