/*
 * Reads the board's settings from a small text file of "name = value" lines and hands back either
 * a config or one message saying what is wrong. LoadBoardConfig runs ReadConfigFile, which checks
 * the opened file before reading it, then Parse, which takes the lines one at a time and checks
 * the settings against each other at the end. Both throw BadFile at the first problem, and
 * LoadBoardConfig turns it into the error text; a file that does not exist gives the default
 * config instead.
 */
#include "platform/linux/board_config.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace zr806 {
namespace {

constexpr const char* kDefaultPath = "/etc/zr806/board.conf";
constexpr const char* kConsequence = "; the program runs as with a missing board";
constexpr off_t kMaxFileSize = 64 * 1024;  // a few short lines; anything bigger is not ours

struct BadFile {
  std::string message;
};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// True only when the number uses up the whole text: "12" passes, while "12x", "+12", " 12" and a
// number too big for the type fail.
template <class Number>
bool ParseWhole(std::string_view s, Number& out, int radix = 10) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, radix);
  return ec == std::errc() && end == s.data() + s.size();
}

// Hex with 0x, or decimal. The board also answers at base+1, so that must be a port too.
std::optional<std::uint16_t> ParseBase(std::string_view s) {
  unsigned long value = 0;
  // A bare "0x" is too short to count as hex and then fails as decimal at the x.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (!(hex ? ParseWhole(s.substr(2), value, 16) : ParseWhole(s, value))) return std::nullopt;
  // 0xFFFE is accepted because base+1 is then 0xFFFF, the last port; 0xFFFF would leave none.
  if (value > 0xFFFE) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<TimeOfDay> ParseTimeOfDay(std::string_view s) {
  int fields[3];
  for (int i = 0; i < 3; ++i) {
    // The last field takes all that is left, so in "12:34:56:7" it is "56:7", longer than two
    // characters, and the text is refused. Single digits, as in "1:2:3", pass this loop.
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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw BadFile{": cannot open it: " + std::string(std::strerror(errno))};
  }
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  // Examines the open descriptor, not the path, so the checks hold for the very file that is read
  // even if the path is replaced meanwhile.
  struct stat st {};
  if (fstat(fd, &st) != 0)
    throw BadFile{": cannot examine it: " + std::string(std::strerror(errno))};
  if (!S_ISREG(st.st_mode)) throw BadFile{": it is not a regular file"};
  if (secure && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    throw BadFile{
        ": a privileged process takes it only when root owns it and no one else may write it"};
  if (st.st_size > kMaxFileSize) throw BadFile{": it is far too long for a board config"};

  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw BadFile{": cannot read it: " + std::string(std::strerror(errno))};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after fstat, so the limit is kept here too.
    if (text.size() > static_cast<std::size_t>(kMaxFileSize))
      throw BadFile{": it is far too long for a board config"};
  }
  return text;
}

BoardConfig Parse(std::string_view text) {
  BoardConfig config;
  std::map<std::string, int, std::less<>> seenOn;  // setting -> line
  const auto bad = [](int line, const std::string& what) {
    return BadFile{", line " + std::to_string(line) + ": " + what};
  };

  int line = 0;
  while (!text.empty()) {
    ++line;
    const auto newline = text.find('\n');
    std::string_view content = text.substr(0, newline);
    // Moves on before the line is judged, so a skipped blank line is not read again; the last line
    // needs no newline.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

    // A # starts a comment anywhere, even inside a value.
    content = Trim(content.substr(0, content.find('#')));
    if (content.empty()) continue;
    const auto equals = content.find('=');
    const auto key = Trim(content.substr(0, equals));
    // Must come before the value is cut out: without an equals sign, equals + 1 wraps to 0 and the
    // whole line would be the value.
    if (equals == std::string_view::npos || key.empty())
      throw bad(line, "expected a setting as \"name = value\", found " + Quoted(content));
    const auto value = Trim(content.substr(equals + 1));

    if (key != "board" && key != "base" && key != "device" && key != "start")
      throw bad(line, "unknown setting " + Quoted(key) + " (known: board, base, device, start)");
    if (const auto it = seenOn.find(key); it != seenOn.end())
      throw bad(line, std::string(key) + " is set twice (first on line " +
                          std::to_string(it->second) + ")");
    seenOn.emplace(key, line);

    if (key == "board") {
      if (value == "port")
        config.kind = BoardConfig::Kind::Port;
      else if (value == "simulated")
        config.kind = BoardConfig::Kind::Simulated;
      else
        throw bad(line, "board must be \"port\" or \"simulated\", not " + Quoted(value));
    } else if (key == "base") {
      const auto base = ParseBase(value);
      if (!base)
        throw bad(line,
                  "base must be the board's first I/O port, 0 to 0xfffe (hex with 0x, or "
                  "decimal), not " +
                      Quoted(value));
      config.base = *base;
    } else if (key == "device") {
      if (value.empty() || value.front() != '/')
        throw bad(line, "device must be an absolute path, not " + Quoted(value));
      config.device = std::string(value);
    } else {
      const auto start = ParseTimeOfDay(value);
      if (!start) throw bad(line, "start must be a time of day HH:MM:SS, not " + Quoted(value));
      config.start = start;
    }
  }

  // Lines count from 1, so 0 means not set.
  const auto lineOf = [&](const char* key) {
    const auto it = seenOn.find(key);
    return it == seenOn.end() ? 0 : it->second;
  };
  // Checked after the last line, so the settings may come in any order.
  if (config.kind == BoardConfig::Kind::Port) {
    if (!lineOf("base"))
      throw bad(lineOf("board"),
                "board = port needs a base setting (the board's first I/O port, e.g. base = "
                "0x300)");
    if (lineOf("start")) throw bad(lineOf("start"), "start applies only to board = simulated");
  } else {
    for (const char* key : {"base", "device"})
      if (lineOf(key)) throw bad(lineOf(key), std::string(key) + " applies only to board = port");
  }
  return config;
}

}  // namespace

bool SecureExecution() { return getauxval(AT_SECURE) != 0; }

std::string BoardConfigPath() {
  // When the process gained privileges at exec, the environment comes from a less privileged
  // caller and does not choose the file. An empty variable counts as unset.
  if (!SecureExecution()) {
    const char* fromEnv = std::getenv("ZR806_BOARD_CONF");
    if (fromEnv && *fromEnv) return fromEnv;
  }
  return kDefaultPath;
}

BoardConfigLoad LoadBoardConfig(const std::string& path) {
  return LoadBoardConfig(path, SecureExecution());
}

BoardConfigLoad LoadBoardConfig(const std::string& path, bool secure) {
  try {
    const auto text = ReadConfigFile(path, secure);
    if (!text) return {BoardConfig{}, ""};
    return {Parse(*text), ""};
  } catch (const BadFile& bad) {
    return {std::nullopt, "board config " + path + bad.message + kConsequence};
  }
}

}  // namespace zr806
