#include "app/board_choice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/board_config.h"
#include "app/board_kinds.h"
#include "backends/console/stderr_notices.h"
#include "backends/linux/chrony_feed.h"
#include "backends/linux/missing_board.h"
#include "backends/linux/port_board.h"
#include "backends/linux/real_clock.h"
#include "backends/sim/dry_run_clock.h"
#include "backends/sim/sim_board.h"
#include "fakes/fakes.h"

namespace zr806 {
namespace {

// Only a real board may reach the real clock: the simulated and the missing board
// must get the dry run or chrony's feed, whatever else the settings say.
TEST(BoardChoice, OnlyARealBoardGetsTheRealClock) {
  fake::ManualClock mono;
  fake::CollectingNotices notices;
  std::ostringstream out;

  BoardConfig port;
  port.kind = BoardConfig::Kind::Port;
  port.base = 0x300;
  port.clock = BoardConfig::Clock::Set;
  BoardConfig simulated;
  simulated.start = TimeOfDay{23, 59, 50};
  simulated.clock = BoardConfig::Clock::Set;

  const BoardChoice real = ChooseBoard({port, ""}, mono, notices, out);
  EXPECT_NE(dynamic_cast<PortBoard*>(real.control.get()), nullptr);
  EXPECT_NE(dynamic_cast<RealClock*>(real.clock.get()), nullptr);
  EXPECT_EQ(real.text.name, "the board at I/O port 0x300 on \"/dev/port\"");
  EXPECT_NE(real.text.check.find("base in "), std::string::npos) << real.text.check;

  const BoardChoice sim = ChooseBoard({simulated, ""}, mono, notices, out);
  EXPECT_NE(dynamic_cast<SimBoard*>(sim.control.get()), nullptr);
  EXPECT_NE(dynamic_cast<DryRunClock*>(sim.clock.get()), nullptr);
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find("simulated board, never sets the clock"), std::string::npos);
  notices.messages.clear();

  const BoardChoice missing = ChooseBoard({std::nullopt, "board config: bad"}, mono, notices, out);
  EXPECT_NE(dynamic_cast<MissingBoard*>(missing.control.get()), nullptr);
  EXPECT_NE(dynamic_cast<DryRunClock*>(missing.clock.get()), nullptr);
  EXPECT_EQ(notices.messages, std::vector<std::string>{
                                  "board config: bad; the program runs as with a missing board"});
  notices.messages.clear();

  // chrony's feed is the clock and takes the frames; a simulated source is said.
  for (BoardConfig config : {port, simulated}) {
    config.clock = BoardConfig::Clock::Chrony;
    config.chronySocket = "/tmp/zr806-test.sock";
    const BoardChoice fed = ChooseBoard({config, ""}, mono, notices, out);
    auto* feed = dynamic_cast<ChronyFeed*>(fed.clock.get());
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(fed.frames, static_cast<FrameConsumer*>(feed));
  }
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find("simulated"), std::string::npos);
}

// When no time comes, the user is pointed at what configured the board: its file,
// or, for the simulated board that stands in with no file, no file at all.
TEST(BoardChoice, NoTimeNoticePointsAtWhatConfiguredTheBoard) {
  fake::ManualClock mono;
  fake::CollectingNotices notices;
  std::ostringstream out;
  BoardConfig config;
  const BoardChoice standIn = ChooseBoard({config, ""}, mono, notices, out);
  EXPECT_EQ(standIn.text.name, "the simulated board");
  EXPECT_EQ(standIn.text.check.find("board.conf"), std::string::npos) << standIn.text.check;
  EXPECT_NE(standIn.text.check.find("no board config"), std::string::npos) << standIn.text.check;

  config.file = "/tmp/elsewhere/board.conf";
  const BoardChoice fromFile = ChooseBoard({config, ""}, mono, notices, out);
  EXPECT_EQ(fromFile.text.check, "check its settings in /tmp/elsewhere/board.conf");
  config.kind = BoardConfig::Kind::Port;
  const BoardChoice port = ChooseBoard({config, ""}, mono, notices, out);
  EXPECT_NE(port.text.check.find("base in /tmp/elsewhere/board.conf"), std::string::npos)
      << port.text.check;
}

// The file's names and the chooser meet only in the table: every name the parser
// takes must come back as its own entry.
// A bad board file reaches the terminal under the program's name, its bytes quoted.
TEST(BoardChoice, ABadFileIsToldUnderTheProgramsNameWithItsBytesQuoted) {
  const std::string path = ::testing::TempDir() + "zr806-choice-board.conf";
  std::ofstream(path, std::ios::trunc) << "board = \x1b]0;owned\x07\x1b[2J\n";
  fake::ManualClock mono;
  std::ostringstream err, out;
  StderrNotices notices(err, /*journal=*/false);
  ChooseBoard(LoadBoardConfig(path, false), mono, notices, out);
  std::remove(path.c_str());
  const std::string told = err.str();
  EXPECT_TRUE(told.starts_with("zr806: board config " + path + ", line 1: board must be ")) << told;
  EXPECT_NE(told.find("not \"\\x1b]0;owned\\x07\\x1b[2J\"; the program runs as"), std::string::npos)
      << told;
  EXPECT_EQ(told.find('\x1b'), std::string::npos) << told;
}

TEST(BoardChoice, EveryKindInTheTableParsesToItself) {
  for (const BoardKind& kind : BoardKinds()) {
    const std::string text = "board = " + std::string(kind.name) + "\n" +
                             (kind.kind == BoardConfig::Kind::Port ? "base = 0x300\n" : "");
    const std::string path = ::testing::TempDir() + "/kind.conf";
    std::ofstream(path) << text;
    const BoardConfigLoad load = LoadBoardConfig(path, false);
    ASSERT_TRUE(load.config) << kind.name << ": " << load.error;
    EXPECT_EQ(load.config->kind, kind.kind) << kind.name;
    EXPECT_EQ(FindBoardKind(kind.name), &BoardKindOf(kind.kind)) << kind.name;
  }
  EXPECT_EQ(FindBoardKind("Port"), nullptr);
  EXPECT_EQ(BoardKindNames(), "\"port\", \"simulated\" or \"service\"");
}

}  // namespace
}  // namespace zr806
