/*
 * Turns the program's argument words into a CommandLine and supplies the usage and help texts. A
 * leading "status" word is parsed by a small loop of its own. Otherwise each word is tried as help
 * or version, then as one of the program's own options, then against the table of Qt options, and
 * a word that fits none ends the parse. Errors are not thrown: they come back as an action with a
 * message, so a caller must look at the action before it uses the other fields.
 */
#include "cli/command_line.h"

#include <array>
#include <charconv>
#include <string_view>

namespace zr806 {

namespace {

// Qt 6's documented options (QGuiApplication, QApplication, and those of X11).
// Qt takes each with one dash or two.
struct QtOption {
  std::string_view name;
  bool takesValue;
  bool attached;  // -name=VALUE, in one word
};
// "style" and "stylesheet" have two rows each because they take a value either as the next word or
// after "=". "qmljsdebugger" has only the attached row, so without "=" it is an unknown option.
// The array size must match the rows: a spare element would have an empty name, which a bare "-"
// would match.
constexpr std::array<QtOption, 17> kQtOptions{{
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qmljsdebugger", true, true},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"reverse", false, false},
    {"session", true, false},
    {"display", true, false},
    {"geometry", true, false},
    {"style", true, false},
    {"style", true, true},
    {"stylesheet", true, false},
    {"stylesheet", true, true},
    {"widgetcount", false, false},
}};

// The program's own options that run it: a short name as chronyd has it and a
// long one; a value follows as the next word, or after "=" for the long name.
struct OwnOption {
  std::string_view shortName;
  std::string_view longName;
  bool takesValue;
};
// The parser tells these apart by address, so kOwnOptions holds pointers to these very objects and
// not copies.
constexpr OwnOption kRealtime{"-P", "--realtime", true};
constexpr OwnOption kLockMemory{"-m", "--lock-memory", false};
constexpr std::array<const OwnOption*, 2> kOwnOptions{&kRealtime, &kLockMemory};

}  // namespace

// The whole text must be a number from 0 to 99. The end check turns away "5x", where from_chars
// stops at the x, and ec catches empty text and overflow.
std::optional<int> ParseRealtimePriority(std::string_view text) {
  int priority = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), priority);
  if (ec != std::errc() || end != text.data() + text.size() || priority < 0 || priority > 99)
    return std::nullopt;
  return priority;
}

std::string UsageLine() {
  return "usage: zr806 [--help] [--version] [-P PRIORITY] [-m] [Qt options such as "
         "-platform NAME, -display DISPLAY, -session ID] | zr806 status [--service] [--json]";
}

// The options are listed here by hand, not built from the tables above, so a new option has to be
// added in both places.
std::string HelpText() {
  return UsageLine() +
         "\n"
         "Keeps the PC's clock on the second of a ZR806 time-of-day clock board: in the\n"
         "tray on a desktop, headless with no display.\n"
         "\n"
         "  -h, --help  print this help and exit\n"
         "  --version   print the version and exit\n"
         "\n"
         "zr806 status asks the zr806 running for this session (the desktop's, else\n"
         "the user's headless one, else the system service's) how it keeps the clock;\n"
         "--service asks the access service of the board it reads (as root or a member\n"
         "of its group); --json prints the answer as JSON. Exit status: 0 healthy, 1 no\n"
         "answer, 3 none running, 4 no board, 5 no frames, 6 sets refused, 7 chrony not\n"
         "reached.\n"
         "\n"
         "Staying on time on a busy machine, as chrony's -P and -m (headless only; the\n"
         "desktop ignores them, saying so; a lever the system refuses is told once and\n"
         "the program runs on without it):\n"
         "  -P, --realtime=PRIORITY  poll at real-time priority PRIORITY (SCHED_FIFO,\n"
         "                           1 to 99; 0 is ordinary scheduling); needs\n"
         "                           RLIMIT_RTPRIO (LimitRTPRIO=) or CAP_SYS_NICE\n"
         "  -m, --lock-memory        keep all of the program in RAM (mlockall); needs\n"
         "                           RLIMIT_MEMLOCK (LimitMEMLOCK=) or CAP_IPC_LOCK\n"
         "\n"
         "Qt's standard options apply to the desktop (see Qt's documentation):\n"
         "  -platform NAME[:OPTIONS]  -platformpluginpath PATH  -platformtheme NAME\n"
         "  -plugin NAME  -qmljsdebugger=VALUE  -qwindowgeometry GEOMETRY  -qwindowicon ICON\n"
         "  -qwindowtitle TITLE  -reverse  -session ID  -display DISPLAY  -geometry GEOMETRY\n"
         "  -style STYLE  -stylesheet FILE  -widgetcount\n"
         "A platform or display that cannot be used gives a run without a window.\n"
         "\n"
         "The board: /etc/zr806/board.conf (or $ZR806_BOARD_CONF); with none, the\n"
         "simulated board, which never sets the clock. The settings:\n"
         "$XDG_CONFIG_HOME/zr806/zr806.ini.\n"
         "\n"
         "The manual: zr806(1); the board file: zr806-board.conf(5); the access service\n"
         "that lets the desktop program use a real board: zr806-access(8).\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // Returns a copy of the line as filled so far, so options parsed before the error are still set
  // in it.
  auto fail = [&line](std::string why) {
    line.action = CommandLine::Action::Error;
    line.error = std::move(why);
    return line;
  };
  // Only the first word can select this: in "-m status" the second word fails below as an
  // unexpected argument.
  if (argc > 1 && std::string_view(argv[1]) == "status") {
    line.action = CommandLine::Action::Status;
    for (int i = 2; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--json")
        line.json = true;
      else if (arg == "--service")
        line.service = true;
      else
        return fail("zr806 status: unknown option \"" + std::string(arg) + "\"");
    }
    return line;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Ends the parse at once, so later words are not checked, while a bad word before it has
    // already failed.
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      line.action = arg == "--version" ? CommandLine::Action::Version : CommandLine::Action::Help;
      return line;
    }
    const OwnOption* own = nullptr;
    std::optional<std::string_view> ownValue;
    // Only the long name takes "=": "--realtime=5" leaves "5" in ownValue, but "-P=5" matches
    // nothing here and ends as an unknown option.
    for (const OwnOption* option : kOwnOptions) {
      if (arg == option->shortName || arg == option->longName) {
        own = option;
      } else if (option->takesValue && arg.starts_with(option->longName) &&
                 arg.size() > option->longName.size() && arg[option->longName.size()] == '=') {
        own = option;
        ownValue = arg.substr(option->longName.size() + 1);
      }
      if (own) break;
    }
    if (own == &kLockMemory) {
      line.lockMemory = true;
      continue;
    }
    if (own == &kRealtime) {
      if (!ownValue) {
        if (i + 1 >= argc) return fail("option \"" + std::string(arg) + "\" needs a value");
        // The next word is taken whatever it looks like, so in "-P -m" the "-m" is read as the
        // priority and refused.
        ownValue = argv[++i];
      }
      const std::optional<int> priority = ParseRealtimePriority(*ownValue);
      if (!priority)
        return fail("option \"" + std::string(arg.substr(0, arg.find('='))) +
                    "\" takes a priority from 0 to 99, not \"" + std::string(*ownValue) + "\"");
      // 0 is stored as no priority, so "-P 10 -P 0" ends with none: the last one given wins.
      line.realtimePriority = *priority ? priority : std::nullopt;
      continue;
    }
    std::string_view name = arg;
    if (name.starts_with("--"))
      name.remove_prefix(2);
    else if (name.starts_with("-"))
      name.remove_prefix(1);
    else
      return fail("unexpected argument \"" + std::string(arg) + "\"");
    const QtOption* known = nullptr;
    std::optional<std::string> value;
    for (const QtOption& option : kQtOptions) {
      // The "=" must follow the name directly, so "stylesheet=a" does not match the "style" row:
      // the character after "style" is "s".
      if (option.attached) {
        if (name.size() > option.name.size() && name.starts_with(option.name) &&
            name[option.name.size()] == '=') {
          known = &option;
          value = std::string(name.substr(option.name.size() + 1));
          break;
        }
      } else if (name == option.name) {
        known = &option;
        break;
      }
    }
    if (!known) return fail("unknown option \"" + std::string(arg) + "\"");
    // A value already split off at "=" must not use up the next word as well.
    if (known->takesValue && !value) {
      if (i + 1 >= argc) return fail("option \"" + std::string(arg) + "\" needs a value");
      value = argv[++i];
    }
    // Only these three values are kept. The other Qt options are still matched so that their
    // values are skipped and not taken for stray arguments.
    if (known->name == "platform") line.platform = value;
    if (known->name == "display") line.display = value;
    if (known->name == "platformpluginpath") line.platformPluginPath = value;
  }
  return line;
}

}  // namespace zr806
