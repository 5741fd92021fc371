#pragma once
// Which board control and which system clock a run gets, from the board settings.
#include <iosfwd>
#include <memory>

#include "board/board_watch.h"
#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/system_clock.h"
#include "platform/wiring/board_config.h"

namespace zr806 {

struct BoardChoice {
  std::unique_ptr<HardwareAccess> control;
  std::unique_ptr<SystemClock> clock;
  BoardText text;
};

// A real board sets the real clock; the simulated board, or a missing one (the
// settings are unusable: the user is told why), only say what they would set,
// on `dryRunOut`.
BoardChoice ChooseBoard(const BoardConfigLoad& load, const MonotonicClock& mono, Notices& notices,
                        std::ostream& dryRunOut);

}  // namespace zr806
