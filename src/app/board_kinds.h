#pragma once
// The kinds of board the settings file can name, and what each one gets: the one
// table from a `board =` name to its backends. Each program links a table of its
// own (program_kinds.cpp, access_kinds.cpp), and with it only the backends of the
// kinds it serves: the access service has no `board = service`.
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "app/board_choice.h"
#include "app/board_config.h"

namespace zr806 {

struct BoardKind {
  std::string_view name;  // as written after `board =`
  BoardConfig::Kind kind;
  BoardChoice (*make)(const BoardConfig& config, const MonotonicClock& mono, Notices& notices,
                      std::ostream& dryRunOut);
};

// The linked program's table.
std::span<const BoardKind> BoardKinds();

// The kinds every program has, for the tables.
BoardChoice MakePortBoard(const BoardConfig& config, const MonotonicClock& mono, Notices& notices,
                          std::ostream& dryRunOut);
BoardChoice MakeSimulatedBoard(const BoardConfig& config, const MonotonicClock& mono,
                               Notices& notices, std::ostream& dryRunOut);

// The entry named `name`, or none.
const BoardKind* FindBoardKind(std::string_view name);
const BoardKind& BoardKindOf(BoardConfig::Kind kind);

// Every name, quoted, for a message: "port" or "simulated".
std::string BoardKindNames();

}  // namespace zr806
