#include "app/board_kinds.h"

#include <chrono>
#include <memory>

#include "backends/linux/port_board.h"
#include "backends/linux/real_clock.h"
#include "backends/sim/dry_run_clock.h"
#include "backends/sim/sim_board.h"

namespace zr806 {

// A real board sets the real clock; the simulated one only says what it would set.
// The board file may name another clock (ChooseBoard).
BoardChoice MakePortBoard(const BoardConfig& config, const MonotonicClock& mono, Notices& notices,
                          std::ostream&) {
  auto port = std::make_unique<PortBoard>(config.base, config.device, notices);
  BoardText text{port->Name(), "check that the board is fitted and running, and that base in " +
                                   (config.file.empty() ? BoardConfigPath() : config.file) +
                                   " is its first I/O port (with no board there the bus " +
                                   "reads 0xff or 0)"};
  return {std::move(port), std::make_unique<RealClock>(mono), std::move(text)};
}

BoardChoice MakeSimulatedBoard(const BoardConfig& config, const MonotonicClock& mono, Notices&,
                               std::ostream& dryRunOut) {
  SimBoard::Options options{config.waits, std::nullopt,
                            std::chrono::nanoseconds(config.readCostNs)};
  if (config.firstFieldMs) options.firstField = std::chrono::milliseconds(*config.firstFieldMs);
  // With no file it follows the PC's clock and fails only when zr806 does not run.
  std::string check = config.file.empty()
                          ? "no board config set it up, so zr806 itself was held up (stopped, "
                            "or short of CPU)"
                          : "check its settings in " + config.file;
  SimBoard::Drift drift{static_cast<double>(config.ppm), config.step,
                        std::chrono::seconds(config.stepAtS)};
  return {std::make_unique<SimBoard>(SimBoard::Source(config.start, mono, config.ahead, drift),
                                     options),
          std::make_unique<DryRunClock>(dryRunOut, mono),
          {"the simulated board", std::move(check)}};
}

const BoardKind* FindBoardKind(std::string_view name) {
  for (const BoardKind& kind : BoardKinds())
    if (kind.name == name) return &kind;
  return nullptr;
}

const BoardKind& BoardKindOf(BoardConfig::Kind kind) {
  for (const BoardKind& entry : BoardKinds())
    if (entry.kind == kind) return entry;
  return BoardKinds().front();  // unreachable: only a kind of the table is ever read
}

std::string BoardKindNames() {
  const auto kinds = BoardKinds();
  std::string names;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i) names += i + 1 == kinds.size() ? " or " : ", ";
    names += "\"" + std::string(kinds[i].name) + "\"";
  }
  return names;
}

}  // namespace zr806
