#pragma once
// The shell of a run with no display: there is no notification area.
#include "platform/shell_tray.h"

namespace zr806 {

class NoTray final : public ShellTray {
 public:
  std::int32_t Shell_NotifyIconA(std::uint32_t,
                                 std::span<const std::uint8_t, kNotifyIconDataSize>) override {
    return 0;
  }
};

}  // namespace zr806
