/*
 * Pairs a board with a clock: only a port board goes with RealClock, while a simulated or missing
 * one gets a DryRunClock built on the given stream.
 */
#include "platform/linux/board_choice.h"

#include "platform/linux/missing_board.h"
#include "platform/linux/port_board.h"
#include "platform/linux/real_clock.h"
#include "platform/sim/dry_run_clock.h"
#include "platform/sim/sim_board.h"

namespace zr806 {

BoardChoice ChooseBoard(const BoardConfigLoad& load, const MonotonicClock& mono, Notices& notices,
                        std::ostream& dryRunOut) {
  if (!load.config) {
    // A config that did not load is told and then treated as a missing board, so start-up goes on.
    notices.Tell(load.error);
    return {std::make_unique<MissingBoard>(), std::make_unique<DryRunClock>(dryRunOut)};
  }
  const BoardConfig& config = *load.config;
  if (config.kind == BoardConfig::Kind::Port)
    return {std::make_unique<PortBoard>(config.base, config.device, notices),
            std::make_unique<RealClock>(mono)};
  return {std::make_unique<SimBoard>(SimBoard::Source(config.start, mono)),
          std::make_unique<DryRunClock>(dryRunOut)};
}

}  // namespace zr806
