// Which front end a run gets, from what its environment offers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backends/qt/native_window.h"
#include "cli/command_line.h"

namespace zr806 {
namespace {

// Sets or clears environment variables for a scope.
class EnvScope {
 public:
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  void Remember(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Qt aborts when the platform it is told to use cannot start, so each of these
// is found out before it is asked to.
TEST(FrontEnd, NoUsableDisplayOrPlatformMeansNoWindowWithAReason) {
  const struct {
    const char* display = nullptr;
    const char* wayland = nullptr;
    const char* platform = nullptr;
    std::vector<const char*> args = {};
    bool usable = false;
    const char* reason = "";
  } rows[] = {
      {.reason = "no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
      {.display = "",
       .wayland = "",
       .reason = "no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
      {.display = ":239", .reason = "cannot open the display :239"},
      {.wayland = "zr806-no-such-socket", .reason = "cannot open the display zr806-no-such-socket"},
      {.display = ":239",
       .wayland = "zr806-no-such-socket",
       .platform = "xcb",
       .reason = "cannot open the display :239 or zr806-no-such-socket"},
      // Platforms that need no display are the user's to ask for.
      {.platform = "offscreen", .usable = true},
      {.platform = "minimal", .usable = true},
      // The command line goes before the environment, as in Qt.
      {.display = ":239", .args = {"-display", ":199"}, .reason = "cannot open the display :199"},
      {.platform = "offscreen",
       .args = {"-platform", "bogus"},
       .reason = "there is no Qt platform \"bogus\""},
      {.args = {"-platform", "xcb", "-display", ":199"}, .reason = "cannot open the display :199"},
      {.args = {"-platform", "xcb"}, .reason = "no X display (DISPLAY is unset)"},
      {.args = {"--platform", "wayland"},
       .reason = "no Wayland display (WAYLAND_DISPLAY is unset)"},
      {.args = {"-platform", ""}, .reason = "the option -platform names no platform"},
      {.args = {"-platform", "Offscreen:fontengine=freetype"}, .usable = true},
      {.args = {"-platform", "bogus;minimal"}, .usable = true},
  };
  for (const auto& row : rows) {
    EnvScope env;
    env.Set("DISPLAY", row.display);
    env.Set("WAYLAND_DISPLAY", row.wayland);
    env.Set("QT_QPA_PLATFORM", row.platform);
    env.Set("XDG_RUNTIME_DIR", "/nonexistent-zr806");
    std::vector<const char*> argv{"zr806"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    const qt::DisplayProbe probe =
        qt::ProbeDisplay({line.platform, line.display, line.platformPluginPath});
    EXPECT_EQ(probe.usable, row.usable) << (row.display ? row.display : "-") << " " << row.reason;
    EXPECT_EQ(probe.reason, row.reason);
    EXPECT_EQ(probe.platform, "");  // nothing for Qt to be told
  }
}

}  // namespace
}  // namespace zr806
