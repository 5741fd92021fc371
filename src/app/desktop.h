#pragma once
// The desktop front end: the same panel core in a Qt window, on the Qt loop.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backends/console/notice_relay.h"
#include "board/board_watch.h"
#include "board/poll_schedule.h"
#include "cli/command_line.h"
#include "clock/clock_record.h"
#include "platform/frame_source.h"
#include "platform/frames.h"
#include "platform/hardware_access.h"
#include "platform/notices.h"
#include "platform/settings_store.h"
#include "platform/shell_tray.h"
#include "platform/system_clock.h"

namespace zr806 {

// What a running program answers `zr806 status`, for its form ("desktop",
// "headless").
using StatusAnswer = std::function<std::string(std::string_view form)>;

struct DesktopServices {
  HardwareAccess& WinrtCtl1;
  SettingsStore& store;
  SystemClock& clock;
  Notices& notices;
  // Makes the notification area once the application exists; none gives no tray.
  std::function<std::unique_ptr<ShellTray>()> makeTray;
  BoardText board = {};
  FrameConsumer* frames = nullptr;  // as PanelServices::frames
  FrameSource* source = nullptr;    // as PanelServices::source
  // Where `notices` also reach the desktop while it runs; may be null.
  NoticeRelay* relay = nullptr;
  // What the board said, held until this start serves the session; may be null.
  HeldNotices* boardNotices = nullptr;
  ClockRecord* record = nullptr;  // as PanelServices::record
  // The answer to `zr806 status`, for the form that runs; none serves no status.
  StatusAnswer status;
  PollPolicy polling = {.everyMs = true};  // as PanelServices::polling
};

// What the program made of its start before loading the module.
struct DesktopStart {
  const CommandLine& line;
  bool privileged;  // SecureExecution(), as the program found it
};

// The signature of the module's entry point `zr806_desktop`: runs the desktop
// front end and returns its exit status, or -1 with the reason in `whyNot` when
// there is no usable display. It sets `makeTray` itself.
using DesktopEntry = int(int* argc, char** argv, const DesktopStart* start,
                         DesktopServices* services, std::string* whyNot);
inline constexpr const char* kDesktopEntry = "zr806_desktop";

struct FrontEnd {
  bool desktop = false;
  std::string reason;  // why not, for the user
};

// Whether the panel can have a window here. Call it before anything of Qt's GUI
// exists: it may set QT_QPA_PLATFORM to the platforms found to work, since Qt
// aborts when its display cannot be reached.
FrontEnd ChooseFrontEnd(const DesktopStart& start);

// Runs the panel with its window, hidden at start, until the window is closed
// with its close box or SIGINT, SIGTERM or SIGHUP comes; the unload handler runs either
// way. Returns the exit status.
int RunDesktop(int& argc, char** argv, DesktopServices services);

}  // namespace zr806
