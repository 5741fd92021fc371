#pragma once
// The program's command line: its own options, and Qt's standard ones, which
// are left in place for Qt to take.
#include <optional>
#include <string>
#include <string_view>

namespace zr806 {

struct CommandLine {
  enum class Action { Run, Help, Version, Error, Status } action = Action::Run;
  std::string error;  // for Error: what is wrong, for the user
  // The Qt options that decide whether a window can be had, as given.
  std::optional<std::string> platform;            // -platform NAME[:OPTIONS][;...]
  std::optional<std::string> display;             // -display DISPLAY
  std::optional<std::string> platformPluginPath;  // -platformpluginpath PATH
  // The levers for staying on time on a busy machine, as chrony's -P and -m;
  // the headless program pulls them, the desktop does not.
  std::optional<int> realtimePriority;  // -P/--realtime PRIORITY: SCHED_FIFO; 0 is off
  bool lockMemory = false;              // -m/--lock-memory
  bool json = false;                    // status --json
  bool service = false;                 // status --service: the access service's
};

// argv as main receives it. The last of a repeated Qt option wins, as in Qt.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// A SCHED_FIFO priority as the options take it: a whole number from 0 (ordinary
// scheduling) to 99, or nothing.
std::optional<int> ParseRealtimePriority(std::string_view text);

// One line, for a bad command line.
std::string UsageLine();
// The whole help, ending in a newline.
std::string HelpText();

}  // namespace zr806
