/*
 * Turns a loaded board config into the set of objects a run works with. The kind's table entry
 * makes the board and its clock first; the clock setting may then replace that clock, so the order
 * of the steps matters. A load that failed still yields a usable choice, with a missing board and
 * a dry-run clock.
 */
#include "app/board_choice.h"

#include "app/board_kinds.h"
#include "backends/linux/chrony_feed.h"
#include "backends/linux/missing_board.h"
#include "backends/sim/dry_run_clock.h"

namespace zr806 {

BoardChoice ChooseBoard(const BoardConfigLoad& load, const MonotonicClock& mono, Notices& notices,
                        std::ostream& dryRunOut) {
  if (!load.config) {
    notices.Tell(load.error + "; the program runs as with a missing board", Severity::Error);
    return {std::make_unique<MissingBoard>(), std::make_unique<DryRunClock>(dryRunOut, mono), {}};
  }
  const BoardConfig& config = *load.config;
  BoardChoice choice = BoardKindOf(config.kind).make(config, mono, notices, dryRunOut);
  if (config.kind != BoardConfig::Kind::Service)
    choice.polling = {config.everyMs, std::chrono::milliseconds(config.maxSleepMs)};
  // `set` keeps the kind's own clock, so only a real board reaches the real one.
  switch (config.clock) {
    case BoardConfig::Clock::Set:
      break;
    case BoardConfig::Clock::DryRun:
      choice.clock = std::make_unique<DryRunClock>(dryRunOut, mono);
      break;
    case BoardConfig::Clock::Chrony: {
      auto feed = std::make_unique<ChronyFeed>(config.chronySocket, LinuxClocks(), notices);
      // Both pointers only borrow the feed that choice.clock will own. They are taken before the
      // move empties feed, and hold only as long as choice.clock keeps this object.
      choice.frames = feed.get();
      choice.chrony = feed.get();
      choice.clock = std::move(feed);
      break;
    }
  }
  // The panel then shows a healthy time while nothing is kept in step.
  if (config.kind == BoardConfig::Kind::Simulated && config.clock == BoardConfig::Clock::Chrony)
    notices.Tell("the board is simulated: chrony at " + config.chronySocket +
                 " is fed the simulated board's time, not a real board's.");
  else if (config.kind == BoardConfig::Kind::Simulated)
    notices.Tell("runs on the simulated board, never sets the clock (see zr806-board.conf(5)).");
  return choice;
}

}  // namespace zr806
