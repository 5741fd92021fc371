/*
 * Turns the loaded settings into a run's board control and clock: usable ones go to their kind's
 * maker, unusable ones yield a missing board and a dry-run clock.
 */
#include "platform/wiring/board_choice.h"

#include "platform/linux/missing_board.h"
#include "platform/sim/dry_run_clock.h"
#include "platform/wiring/board_kinds.h"

namespace zr806 {

BoardChoice ChooseBoard(const BoardConfigLoad& load, const MonotonicClock& mono, Notices& notices,
                        std::ostream& dryRunOut) {
  if (!load.config) {
    notices.Tell(load.error);
    return {std::make_unique<MissingBoard>(), std::make_unique<DryRunClock>(dryRunOut), {}};
  }
  return BoardKindOf(load.config->kind).make(*load.config, mono, notices, dryRunOut);
}

}  // namespace zr806
