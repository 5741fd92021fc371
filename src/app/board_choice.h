#pragma once
// Which board control and which system clock a run gets, from the board settings.
#include <iosfwd>
#include <memory>

#include "app/board_config.h"
#include "backends/linux/chrony_feed.h"
#include "board/board_watch.h"
#include "board/poll_schedule.h"
#include "platform/frame_source.h"
#include "platform/frames.h"
#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/system_clock.h"

namespace zr806 {

class ServiceLink;

struct BoardChoice {
  std::unique_ptr<HardwareAccess> control;
  std::unique_ptr<SystemClock> clock;
  BoardText text;
  FrameConsumer* frames = nullptr;     // the clock, when it takes frames (chrony)
  FrameSource* source = nullptr;       // the access service, which reads the board itself
  const ChronyFeed* chrony = nullptr;  // with clock = chrony, for the status
  ServiceLink* service = nullptr;      // board = service, for the status and the sets' answers
  // How the board is polled, by the program or by the access service holding it
  // (the program on the service polls nothing).
  PollPolicy polling = {.everyMs = true};
};

// The clock the settings name: the real one, the dry run (which says what it
// would set, on `dryRunOut`), or chrony's feed; through the access service, the
// service's clock. A missing board (the settings are unusable: the user is told
// why) gets the dry run; a run on the simulated board is told so.
BoardChoice ChooseBoard(const BoardConfigLoad& load, const MonotonicClock& mono, Notices& notices,
                        std::ostream& dryRunOut);

}  // namespace zr806
