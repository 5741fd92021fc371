/*
 * Reads a board file into a BoardConfig, or into a message saying why it cannot be used.
 * LoadBoardConfig passes the text to Parse, which checks each setting alone and notes its line,
 * then to Combine, which checks settings against each other and fills in dependent defaults, then
 * to RefuseUnsafe, which checks the device and the ports. The line map that Parse fills lets the
 * later steps tell a written setting from a default. A step that finds a fault throws BadFile, and
 * LoadBoardConfig turns it into the error text.
 */
#include "app/board_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include "app/board_kinds.h"
#include "backends/linux/chrony_feed.h"
#include "backends/linux/port_board.h"
#include "backends/linux/privileges.h"
#include "backends/linux/regular_file.h"
#include "posix/unix_address.h"
#include "text/conversions.h"
#include "text/quoted.h"

namespace zr806 {
namespace {

constexpr const char* kDefaultPath = "/etc/zr806/board.conf";
constexpr std::size_t kMaxFileSize = 64 * 1024;  // a few short lines; anything bigger is not ours

struct BadFile {
  std::string message;
};

using SettingLines = std::map<std::string, int, std::less<>>;  // setting -> line

// Carriage return counts as a blank, so the one a CRLF line end leaves before the newline is
// trimmed with the spaces.
constexpr std::string_view kBlanks = " \t\r";

// True only when from_chars uses up the whole text, so "12x" fails on its leftover and a number
// too big for Number fails on the error code. For "12x" out already holds 12, so callers may use
// it only after a true answer. A leading + is not taken; callers that allow one strip it first.
template <class Number>
bool ParseWhole(std::string_view s, Number& out, int radix = 10) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, radix);
  return ec == std::errc() && end == s.data() + s.size();
}

// Hex with 0x, or decimal. The board also answers at base+1, so that must be a port too.
std::optional<std::uint16_t> ParseBase(std::string_view s) {
  unsigned long value = 0;
  // A bare "0x" does not count as hex: it goes to the decimal parse, which stops at the x and
  // fails.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (!(hex ? ParseWhole(s.substr(2), value, 16) : ParseWhole(s, value))) return std::nullopt;
  if (value > 0xFFFE) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Cuts three fields off the front, two at a colon and the last at the end of the text. "7:05:09"
// gives 7, 5 and 9, while "07:05" fails as its second field finds no colon, and "1:2:3:4" fails as
// the last field, "3:4", is longer than two characters. A field such as -1 gets through the loop,
// so the range is left to IsTimeOfDay.
std::optional<TimeOfDay> ParseTimeOfDay(std::string_view s) {
  int fields[3];
  for (int i = 0; i < 3; ++i) {
    const auto colon = i < 2 ? s.find(':') : s.size();
    if (colon == std::string_view::npos) return std::nullopt;
    const auto digits = s.substr(0, colon);
    if (digits.size() > 2 || !ParseWhole(digits, fields[i])) return std::nullopt;
    s.remove_prefix(i < 2 ? colon + 1 : colon);
  }
  const TimeOfDay t{fields[0], fields[1], fields[2]};
  if (!IsTimeOfDay(t)) return std::nullopt;
  return t;
}

// The whole file, or nothing when it does not exist.
std::optional<std::string> ReadConfigFile(const std::string& path, bool secure) {
  RegularFileRead file = ReadRegularFile(path, kMaxFileSize, /*followLinks=*/true);
  using Status = RegularFileRead::Status;
  if (file.status == Status::Missing) return std::nullopt;
  if (file.status == Status::TooBig) throw BadFile{": it is far too long for a board config"};
  if (file.status != Status::Read) throw BadFile{": " + file.Why()};
  // The group's write bit is enough to refuse the file, whoever is in the group: root's file with
  // mode 0644 passes, with 0664 it does not.
  if (secure && (file.st.st_uid != 0 || (file.st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    throw BadFile{
        ": a privileged process takes it only when root owns it and no one else may write it"};
  return std::move(file.bytes);
}

BadFile BadLine(int line, const std::string& what) {
  return BadFile{", line " + std::to_string(line) + ": " + what};
}

// One setting of the file: what a value must be (for the error) and how a good
// one goes into the config; `read` answers false for a value it does not take.
struct Setting {
  std::string_view name;
  std::string mustBe;
  // A plain function pointer, so the lambdas in the table cannot capture and reach the config only
  // through their argument. Some write to it before they answer false; Parse then throws, and the
  // half-filled config is dropped with it.
  bool (*read)(std::string_view value, BoardConfig& config);
};

bool AbsolutePath(std::string_view value) { return !value.empty() && value.front() == '/'; }

// A whole number from `low` to `high`, with a sign either way.
bool WholeIn(std::string_view v, long long low, long long high, long long& out) {
  // The + is dropped first because from_chars knows only the minus sign; a lone + is left in place
  // and fails as no number. out is written before the range is tested, so it counts only after a
  // true answer.
  return ParseWhole(v.size() > 1 && v[0] == '+' ? v.substr(1) : v, out) && out >= low &&
         out <= high;
}

// In the order the error for an unknown one lists them.
const std::vector<Setting>& Settings() {
  using Config = BoardConfig;
  // Built once, on the first call, since some of the texts are put together at run time, such as
  // the board kinds' names and the path limit.
  static const std::vector<Setting> settings = {
      {"board", BoardKindNames(),
       [](std::string_view v, Config& c) {
         const BoardKind* kind = FindBoardKind(v);
         if (kind) c.kind = kind->kind;
         return kind != nullptr;
       }},
      {"base", "the board's first I/O port, 0 to 0xfffe (hex with 0x, or decimal)",
       [](std::string_view v, Config& c) {
         const auto base = ParseBase(v);
         if (base) c.base = *base;
         return base.has_value();
       }},
      {"device", "an absolute path",
       [](std::string_view v, Config& c) {
         c.device = std::string(v);
         return AbsolutePath(v);
       }},
      {"start", "a time of day HH:MM:SS",
       [](std::string_view v, Config& c) {
         c.start = ParseTimeOfDay(v);
         return c.start.has_value();
       }},
      {"handshake", "\"waits\" or \"abandons\"",
       [](std::string_view v, Config& c) {
         // Any word but "waits" stores false here, so the second test has to tell "abandons" from
         // a mistake. The polling setting works the same way.
         c.waits = v == "waits";
         return c.waits || v == "abandons";
       }},
      {"first_field", "milliseconds after start-up, 0 to 60000",
       [](std::string_view v, Config& c) {
         int ms = 0;
         if (!ParseWhole(v, ms) || ms < 0 || ms > 60000) return false;
         c.firstFieldMs = ms;
         return true;
       }},
      {"ahead", "whole milliseconds within a day either way",
       [](std::string_view v, Config& c) {
         constexpr long long kDay = 86'400'000;
         long long ms = 0;
         if (!ParseWhole(v.size() > 1 && v[0] == '+' ? v.substr(1) : v, ms) || ms < -kDay ||
             ms > kDay)
           return false;
         c.ahead = std::chrono::milliseconds(ms);
         return true;
       }},
      {"ppm", "whole ppm, -1000 to 1000",
       [](std::string_view v, Config& c) {
         long long ppm = 0;
         if (!WholeIn(v, -1000, 1000, ppm)) return false;
         c.ppm = static_cast<int>(ppm);
         return true;
       }},
      {"step", "whole milliseconds within a day either way",
       [](std::string_view v, Config& c) {
         long long ms = 0;
         if (!WholeIn(v, -86'400'000, 86'400'000, ms)) return false;
         c.step = std::chrono::milliseconds(ms);
         return true;
       }},
      {"step_at", "whole seconds after start-up, 1 to 86400",
       [](std::string_view v, Config& c) {
         long long s = 0;
         if (!WholeIn(v, 1, 86400, s)) return false;
         c.stepAtS = static_cast<int>(s);
         return true;
       }},
      {"read_cost_ns", "nanoseconds, 0 to 100000",
       [](std::string_view v, Config& c) {
         long long ns = 0;
         if (!WholeIn(v, 0, 100'000, ns)) return false;
         c.readCostNs = static_cast<int>(ns);
         return true;
       }},
      {"polling", "\"predicted\" or \"every-ms\"",
       [](std::string_view v, Config& c) {
         c.everyMs = v == "every-ms";
         return c.everyMs || v == "predicted";
       }},
      {"max_sleep", "milliseconds, 2 to 100",
       [](std::string_view v, Config& c) {
         long long ms = 0;
         if (!WholeIn(v, 2, 100, ms)) return false;
         c.maxSleepMs = static_cast<int>(ms);
         return true;
       }},
      {"clock", "\"set\", \"dry-run\" or \"chrony\"",
       [](std::string_view v, Config& c) {
         if (v == "set")
           c.clock = Config::Clock::Set;
         else if (v == "dry-run")
           c.clock = Config::Clock::DryRun;
         else if (v == "chrony")
           c.clock = Config::Clock::Chrony;
         else
           return false;
         return true;
       }},
      // A socket's path must fit its address.
      {"chrony_socket", "an absolute path of at most " + std::to_string(kMaxUnixPath) + " bytes",
       [](std::string_view v, Config& c) {
         c.chronySocket = std::string(v);
         return AbsolutePath(v) && v.size() <= kMaxUnixPath;
       }},
      {"socket", "an absolute path",
       [](std::string_view v, Config& c) {
         c.socket = std::string(v);
         return AbsolutePath(v);
       }},
      {"clock_users", "users by name or number, separated by commas or blanks",
       [](std::string_view v, Config& c) {
         std::vector<std::string> users;
         // Each separator ends a name, and an empty stretch before one is skipped. In "root, ntp"
         // the comma cuts off root, the blank after it gives cut 0 and adds nothing, and then no
         // separator is left, so substr takes the rest, ntp.
         while (!v.empty()) {
           const auto cut = v.find_first_of(", \t");
           if (cut != 0) users.emplace_back(v.substr(0, cut));
           v.remove_prefix(cut == std::string_view::npos ? v.size() : cut + 1);
         }
         // A value of separators alone, such as a single comma, is refused, so a clockUsers set
         // from the file holds at least one name.
         if (users.empty()) return false;
         c.clockUsers = std::move(users);
         return true;
       }},
  };
  return settings;
}

std::string KnownSettings() {
  std::string names;
  for (const Setting& s : Settings()) names.append(names.empty() ? "" : ", ").append(s.name);
  return names;
}

// Each setting on its own, noting the line it is on.
BoardConfig Parse(std::string_view text, SettingLines& seenOn) {
  BoardConfig config;
  int line = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so the numbers in the errors match the file as an
    // editor shows it.
    ++line;
    const auto newline = text.find('\n');
    std::string_view content = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

    // A # starts a comment anywhere on the line, inside a value too, so no value can contain one.
    content = Trim(content.substr(0, content.find('#')), kBlanks);
    if (content.empty()) continue;
    const auto equals = content.find('=');
    const auto key = Trim(content.substr(0, equals), kBlanks);
    // The split is at the first =, so a value may hold more of them. Without any, equals is npos
    // and must be caught here: equals + 1 below would wrap to 0 and take the whole line as the
    // value.
    if (equals == std::string_view::npos || key.empty())
      throw BadLine(line, "expected a setting as \"name = value\", found " + Quoted(content));
    const auto value = Trim(content.substr(equals + 1), kBlanks);

    const auto& settings = Settings();
    const auto setting = std::find_if(settings.begin(), settings.end(),
                                      [&](const Setting& s) { return s.name == key; });
    if (setting == settings.end())
      throw BadLine(line, "unknown setting " + Quoted(key) + " (known: " + KnownSettings() + ")");
    // Comes before the value is read, so a repeated setting is refused even when it has the same
    // value, and never replaces the first.
    if (const auto it = seenOn.find(key); it != seenOn.end())
      throw BadLine(line, std::string(key) + " is set twice (first on line " +
                              std::to_string(it->second) + ")");
    seenOn.emplace(key, line);
    if (!setting->read(value, config))
      throw BadLine(line,
                    std::string(key) + " must be " + setting->mustBe + ", not " + Quoted(value));
  }
  return config;
}

// The rules between settings: which apply to which board and clock, and the
// defaults that depend on others.
void Combine(BoardConfig& config, const SettingLines& seenOn) {
  // 0 stands for a setting the file does not have. Lines count from 1, so the result also serves
  // as a yes or no.
  const auto lineOf = [&](const char* key) {
    const auto it = seenOn.find(key);
    return it == seenOn.end() ? 0 : it->second;
  };
  // Goes by the lines and not by the config's values, so a setting that does not apply is refused
  // even when it merely repeats the default.
  const auto onlyFor = [&](std::initializer_list<const char*> keys, const std::string& why) {
    for (const char* key : keys)
      if (lineOf(key)) throw BadLine(lineOf(key), std::string(key) + why);
  };
  const auto onlyPort = [&] { onlyFor({"base", "device"}, " applies only to board = port"); };
  const auto onlySimulated = [&] {
    onlyFor(
        {"start", "handshake", "first_field", "ahead", "ppm", "step", "step_at", "read_cost_ns"},
        " applies only to board = simulated");
  };
  // All lines have been read by now, so the order of settings in the file does not matter: step_at
  // may stand above its step.
  if (lineOf("step_at") && !lineOf("step"))
    throw BadLine(lineOf("step_at"), "step_at needs a step setting");
  if (lineOf("max_sleep") && config.everyMs)
    throw BadLine(lineOf("max_sleep"), "max_sleep applies only to polling = predicted");
  const bool simulated = config.kind == BoardConfig::Kind::Simulated;
  if (config.kind == BoardConfig::Kind::Service) {
    onlyPort();
    onlySimulated();
    onlyFor({"clock", "chrony_socket", "polling", "max_sleep", "clock_users"},
            " is the access service's to say, in its own board file");
    config.clock = BoardConfig::Clock::Set;  // the kind's own: the service's
    // Leaving here keeps the need for a base setting and the clock defaults below away from a
    // service board.
    return;
  }
  onlyFor({"socket"}, " applies only to board = service");
  if (!simulated) {
    if (!lineOf("base"))
      throw BadLine(lineOf("board"),
                    "board = port needs a base setting (the board's first I/O port, e.g. base = "
                    "0x300)");
    onlySimulated();
  } else {
    onlyPort();
    if (lineOf("start") && lineOf("ahead"))
      throw BadLine(std::max(lineOf("start"), lineOf("ahead")),
                    "start (line " + std::to_string(lineOf("start")) + ") and ahead (line " +
                        std::to_string(lineOf("ahead")) + ") cannot both be set");
  }
  // Must come before the checks below, which read config.clock: without it a simulated board with
  // no clock setting would be judged by the value the struct starts with.
  if (!lineOf("clock"))
    config.clock = simulated ? BoardConfig::Clock::DryRun : BoardConfig::Clock::Set;
  if (simulated && config.clock == BoardConfig::Clock::Set)
    throw BadLine(lineOf("clock"),
                  "clock = set takes a real board: the simulated board never sets the PC's clock");
  if (config.clock == BoardConfig::Clock::Chrony) {
    if (!lineOf("chrony_socket")) {
      // A simulated board must never feed the system's chronyd by mistake.
      if (simulated)
        throw BadLine(lineOf("clock"),
                      "clock = chrony with the simulated board needs a chrony_socket setting");
      config.chronySocket = kDefaultChronySocket;
    }
  } else if (lineOf("chrony_socket")) {
    throw BadLine(lineOf("chrony_socket"), "chrony_socket applies only to clock = chrony");
  }
}

// Both ends belong to the range, so a single port has first equal to last, and Span then prints it
// once.
struct PortRange {
  std::uint64_t first, last;
  std::string owner;
};

// What a PC's own board answers at, whatever the kernel lists: a write of 0 or 128
// there can mask NMI, reprogram a timer or a disk controller, or hang the bus.
const PortRange kPcPorts[] = {
    {0x000, 0x0ff, "the PC's system board (DMA, interrupt controllers, timer, keyboard, CMOS)"},
    {0x170, 0x177, "the secondary IDE disk controller"},
    {0x1f0, 0x1f7, "the primary IDE disk controller"},
    {0x2e8, 0x2ef, "serial port COM4"},
    {0x2f8, 0x2ff, "serial port COM2"},
    {0x370, 0x37f, "the secondary floppy controller, IDE control and parallel port"},
    {0x3b0, 0x3df, "the display adapter (VGA)"},
    {0x3e8, 0x3ef, "serial port COM3"},
    {0x3f0, 0x3ff, "the floppy controller, IDE control and serial port COM1"},
    {0x4d0, 0x4d1, "the interrupt controllers' edge/level control"},
    {0xcf8, 0xcff, "PCI configuration"},
};

// The ranges drivers claimed. Bus windows are left out: they span every port behind
// a bridge, the board's own among them. Without CAP_SYS_ADMIN the kernel shows every
// range as 0000-0000, which says nothing, so then the list is empty.
std::vector<PortRange> ClaimedPorts(const std::string& ioports) {
  std::vector<PortRange> claimed;
  // When the file cannot be opened the loop does not run and the list stays empty, which leaves
  // only the fixed table to refuse a base.
  std::ifstream in(ioports);
  std::string text;
  while (std::getline(in, text)) {
    // Nested ranges are indented in /proc/ioports; trimming makes them count like the outer ones.
    const std::string_view line = Trim(text, kBlanks);
    const auto dash = line.find('-');
    const auto colon = line.find(" : ");
    // In "0300-031f : foo" the dash is at 4 and the colon part at 9, which gives 0x300, 0x31f and
    // the owner foo. A dash found only in the owner's name comes after the colon, so that line is
    // passed over.
    if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) continue;
    PortRange range;
    if (!ParseWhole(line.substr(0, dash), range.first, 16) ||
        !ParseWhole(line.substr(dash + 1, colon - dash - 1), range.last, 16) ||
        range.first > range.last || range.last == 0)
      continue;
    range.owner = std::string(Trim(line.substr(colon + 3), kBlanks));
    if (range.owner.starts_with("PCI Bus ") || range.owner.starts_with("PCI CardBus ")) continue;
    claimed.push_back(std::move(range));
  }
  return claimed;
}

std::string Span(const PortRange& r) {
  return r.first == r.last ? Hex(r.first) : Hex(r.first) + "-" + Hex(r.last);
}

// Every reader of a board file goes through here, so a typo in it reaches no port
// or device of the PC's own.
void RefuseUnsafe(const BoardConfig& config, const SettingLines& lines, bool secure,
                  const std::string& ioports) {
  if (config.kind != BoardConfig::Kind::Port) return;
  const auto at = [&](const char* key, const std::string& what) {
    const auto it = lines.find(key);
    return BadLine(it == lines.end() ? 0 : it->second, what);
  };
  if (secure && config.device != "/dev/port")
    throw at("device", "a privileged process writes to no device but /dev/port, not " +
                           Quoted(config.device));
  // stat follows links, so a link is judged by what it points to. A path stat fails on is not
  // judged here.
  if (struct stat file{}; stat(config.device.c_str(), &file) == 0) {
    if (const std::string why = NotAPortDevice(file); !why.empty())
      throw at("device", Quoted(config.device) + " is " + why);
  }

  const auto refuse = [&](const PortRange& r, const std::string& whose) {
    // The board takes base and base + 1, so it misses a range only when base is past the last port
    // or base + 1 is before the first. Base 0x2f7 is refused because its second port, 0x2f8, is
    // COM2's first; base 0x2f6 ends at 0x2f7 and misses that range.
    if (config.base > r.last || config.base + 1u < r.first) return;
    throw at("base", "base " + Hex(config.base) + " puts the board on I/O ports " +
                         Hex(config.base) + " and " + Hex(config.base + 1u) + ", but " + Span(r) +
                         whose);
  };
  // The fixed table goes first and needs nothing from the kernel. The first overlap throws, so a
  // port found in both lists is reported with the owner named here.
  for (const auto& r : kPcPorts) refuse(r, " belongs to " + r.owner);
  for (const auto& r : ClaimedPorts(ioports))
    refuse(r, " is claimed by " + Quoted(r.owner) + " in " + ioports);
}

}  // namespace

std::string BoardConfigPath() {
  // Under secure execution the environment is not looked at, since whoever starts the process sets
  // it. An empty variable counts as unset.
  if (!SecureExecution()) {
    const char* fromEnv = std::getenv("ZR806_BOARD_CONF");
    if (fromEnv && *fromEnv) return fromEnv;
  }
  return kDefaultPath;
}

// Leaves it to SecureExecution whether the strict owner and device checks apply; zr806-access
// calls the longer form with true, so there they apply however it was started.
BoardConfigLoad LoadBoardConfig(const std::string& path) {
  return LoadBoardConfig(path, SecureExecution());
}

BoardConfigLoad LoadBoardConfig(const std::string& path, bool secure, const std::string& ioports) {
  try {
    const auto text = ReadConfigFile(path, secure);
    // A file that does not exist is no error: the built-in defaults are returned without going
    // through Combine or RefuseUnsafe. An empty file that does exist goes through both.
    if (!text) return {BoardConfig{}, ""};
    SettingLines lines;
    BoardConfig config = Parse(*text, lines);
    Combine(config, lines);
    RefuseUnsafe(config, lines, secure, ioports);
    config.file = path;
    return {config, ""};
  } catch (const BadFile& bad) {
    return {std::nullopt, "board config " + path + bad.message};
  }
}

}  // namespace zr806
