#include "platform/wiring/board_choice.h"

#include "platform/linux/missing_board.h"
#include "platform/linux/port_board.h"
#include "platform/linux/real_clock.h"
#include "platform/sim/dry_run_clock.h"
#include "platform/sim/sim_board.h"

namespace zr806 {

BoardChoice ChooseBoard(const BoardConfigLoad& load, const MonotonicClock& mono, Notices& notices,
                        std::ostream& dryRunOut) {
  if (!load.config) {
    notices.Tell(load.error);
    return {std::make_unique<MissingBoard>(), std::make_unique<DryRunClock>(dryRunOut), {}};
  }
  const BoardConfig& config = *load.config;
  if (config.kind == BoardConfig::Kind::Port) {
    auto port = std::make_unique<PortBoard>(config.base, config.device, notices);
    BoardText text{port->Name(), "check that the board is fitted and running, and that base in " +
                                     BoardConfigPath() +
                                     " is its first I/O port (with no board there the bus " +
                                     "reads 0xff or 0)"};
    return {std::move(port), std::make_unique<RealClock>(mono), std::move(text)};
  }
  SimBoard::Options options{config.waits, std::nullopt};
  if (config.firstFieldMs) options.firstField = std::chrono::milliseconds(*config.firstFieldMs);
  return {std::make_unique<SimBoard>(SimBoard::Source(config.start, mono), options),
          std::make_unique<DryRunClock>(dryRunOut),
          {"the simulated board", "check its settings in " + BoardConfigPath()}};
}

}  // namespace zr806
