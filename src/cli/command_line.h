#pragma once
// The program's command line: its own two options, and Qt's standard ones,
// which are left in place for Qt to take.
#include <optional>
#include <string>

namespace zr806 {

struct CommandLine {
  enum class Action { Run, Help, Version, Error } action = Action::Run;
  std::string error;  // for Error: what is wrong, for the user
  // The Qt options that decide whether a window can be had, as given.
  std::optional<std::string> platform;            // -platform NAME[:OPTIONS][;...]
  std::optional<std::string> display;             // -display DISPLAY
  std::optional<std::string> platformPluginPath;  // -platformpluginpath PATH
};

// argv as main receives it. The last of a repeated Qt option wins, as in Qt.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// One line, for a bad command line.
std::string UsageLine();
// The whole help, ending in a newline.
std::string HelpText();

}  // namespace zr806
