/*
 * Checks how ParseCommandLine sorts arguments into an action, an error text and the values it
 * keeps. One table pins the action and the exact error for each command line; the tests after it
 * look at the kept window options and at the priority and memory lock settings, where repeated
 * options matter. The last test ties the help text to the usage line.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr806 {
namespace {

using Action = CommandLine::Action;

// Puts the program's name in front, as main would get it. The array has no null entry after the
// last argument, unlike main's argv, so the parser must go by the count.
CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zr806");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// Arguments are taken in order and the first error or help request decides: "--bogus" before
// "--help" is an error. An option that needs a value takes the next argument even if it starts
// with a dash, so "-session --help" runs, and "-P -1" fails on its range, not as an unknown
// option. The "=" form is accepted only for some options: "-style=fusion" passes, "-platform=xcb"
// does not, and "-qmljsdebugger" is unknown without it.
TEST(CommandLine, OwnOptionsQtsOptionsAndEverythingElse) {
  const struct {
    std::vector<const char*> args;
    Action action;
    // The full expected text, empty for rows without an error; it quotes the option with the
    // dashes that were typed.
    const char* error;
  } rows[] = {
      {{}, Action::Run, ""},
      {{"--help"}, Action::Help, ""},
      {{"-h"}, Action::Help, ""},
      {{"--version"}, Action::Version, ""},
      {{"-platform", "xcb", "--help"}, Action::Help, ""},
      // Qt's, with one dash or two, as Qt takes them.
      {{"-platform", "offscreen"}, Action::Run, ""},
      {{"--platform", "xcb:nograb"}, Action::Run, ""},
      {{"-display", ":0", "-geometry", "100x100+5+5"}, Action::Run, ""},
      {{"-session", "10a1b2c3d4e5f6000000000001"}, Action::Run, ""},
      {{"-platformpluginpath", "/p", "-platformtheme", "gtk3", "-plugin", "evdevtouch"},
       Action::Run,
       ""},
      {{"-qwindowgeometry", "1x1", "-qwindowicon", "i", "-qwindowtitle", "t"}, Action::Run, ""},
      {{"-reverse", "-widgetcount", "-qmljsdebugger=port:1234"}, Action::Run, ""},
      {{"-style", "fusion", "-style=fusion", "-stylesheet", "a.qss", "-stylesheet=a.qss"},
       Action::Run,
       ""},
      {{"-session", "--help"}, Action::Run, ""},  // a value, whatever it looks like
      // Everything else.
      {{"--bogus"}, Action::Error, "unknown option \"--bogus\""},
      {{"-help"}, Action::Error, "unknown option \"-help\""},
      {{"---platform", "xcb"}, Action::Error, "unknown option \"---platform\""},
      {{"-qmljsdebugger"}, Action::Error, "unknown option \"-qmljsdebugger\""},
      {{"-platformx"}, Action::Error, "unknown option \"-platformx\""},
      {{"-platform=xcb"}, Action::Error, "unknown option \"-platform=xcb\""},
      {{"-reverse=1"}, Action::Error, "unknown option \"-reverse=1\""},
      {{"-"}, Action::Error, "unknown option \"-\""},
      {{"--"}, Action::Error, "unknown option \"--\""},
      {{"board.conf"}, Action::Error, "unexpected argument \"board.conf\""},
      {{""}, Action::Error, "unexpected argument \"\""},
      {{"-platform"}, Action::Error, "option \"-platform\" needs a value"},
      {{"-display", ":0", "--session"}, Action::Error, "option \"--session\" needs a value"},
      {{"--bogus", "--help"}, Action::Error, "unknown option \"--bogus\""},
      // The levers, short as chronyd's and long; never with Qt's dash rules.
      {{"-P", "1", "-m", "-platform", "xcb"}, Action::Run, ""},
      {{"--realtime=99", "--lock-memory"}, Action::Run, ""},
      {{"--realtime", "0"}, Action::Run, ""},
      {{"-P"}, Action::Error, "option \"-P\" needs a value"},
      {{"--realtime"}, Action::Error, "option \"--realtime\" needs a value"},
      {{"-P", "100"}, Action::Error, "option \"-P\" takes a priority from 0 to 99, not \"100\""},
      {{"-P", "-1"}, Action::Error, "option \"-P\" takes a priority from 0 to 99, not \"-1\""},
      {{"--realtime=1x"},
       Action::Error,
       "option \"--realtime\" takes a priority from 0 to 99, not \"1x\""},
      {{"--realtime="},
       Action::Error,
       "option \"--realtime\" takes a priority from 0 to 99, not \"\""},
      {{"-P", " 5"}, Action::Error, "option \"-P\" takes a priority from 0 to 99, not \" 5\""},
      {{"-P1"}, Action::Error, "unknown option \"-P1\""},
      {{"--P", "1"}, Action::Error, "unknown option \"--P\""},
      {{"-lock-memory"}, Action::Error, "unknown option \"-lock-memory\""},
      {{"-m=1"}, Action::Error, "unknown option \"-m=1\""},
      {{"--lock-memory=yes"}, Action::Error, "unknown option \"--lock-memory=yes\""},
  };
  for (const auto& row : rows) {
    // The arguments joined by spaces, so that a failure names its row.
    std::string shown;
    for (const char* a : row.args) shown += std::string(" ") + a;
    const CommandLine line = Parse(row.args);
    EXPECT_EQ(line.action, row.action) << shown;
    EXPECT_EQ(line.error, row.error) << shown;
  }
}

// The later "-display" replaces the earlier one, while the options between them keep their own
// values.
TEST(CommandLine, KeepsWhatDecidesTheWindowTheLastOneWinning) {
  const CommandLine line = Parse({"-display", ":1", "--platform", "wayland", "-platformpluginpath",
                                  "/p", "-style", "fusion", "-display", ":2"});
  EXPECT_EQ(line.display, ":2");
  EXPECT_EQ(line.platform, "wayland");
  EXPECT_EQ(line.platformPluginPath, "/p");
  // "-session" is accepted with its value but must leave all three unset.
  const CommandLine none = Parse({"-session", "s"});
  EXPECT_FALSE(none.display || none.platform || none.platformPluginPath);
}

// "-P" and "--realtime" write the same setting, so the order counts and not the spelling or the
// size: 5 and then 1 gives 1.
TEST(CommandLine, KeepsTheLeversTheLastPriorityWinningAndZeroBeingOff) {
  const CommandLine none = Parse({"-platform", "xcb"});
  EXPECT_FALSE(none.realtimePriority);
  EXPECT_FALSE(none.lockMemory);
  const CommandLine both = Parse({"-m", "-P", "5", "--realtime=1"});
  EXPECT_EQ(both.realtimePriority, 1);
  EXPECT_TRUE(both.lockMemory);
  // Zero must clear the earlier 5 and leave no priority, rather than keep a priority of 0.
  EXPECT_FALSE(Parse({"-P", "5", "-P", "0"}).realtimePriority);
  // The top of the accepted range; the table above has 100 refused.
  EXPECT_EQ(Parse({"-P", "99"}).realtimePriority, 99);
}

TEST(CommandLine, HelpStartsWithTheUsageLine) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // added newline makes the usage a whole line of its own.
  EXPECT_EQ(HelpText().rfind(UsageLine() + "\n", 0), 0u);
  EXPECT_EQ(UsageLine().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zr806
