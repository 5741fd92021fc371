#pragma once
// Which board the program talks to: a small `key = value` file.
//
//   # a board on I/O ports 0x300 and 0x301
//   board = port
//   base = 0x300
//   device = /dev/port        (optional: a stand-in for /dev/port)
//
//   board = simulated
//   start = 23:59:50          (optional; without it the board follows the PC's clock)
//   handshake = waits         (optional: waits for every acknowledge, answers each
//                              edge at once, never abandons a frame; the default,
//                              abandons, ends frames at S+350 ms, drops a late frame)
//   first_field = 0           (optional: the first field is presented this many ms
//                              after start-up; 0: already presented)
//   ahead = 250               (or: this many ms ahead of the PC's time at start-up)
//   ppm = 10                  (optional: its second runs this many ppm fast, or slow
//                              when negative)
//   step = 300                (optional: its second steps this many ms, either way,
//   step_at = 30               this many seconds after start-up; default 10)
//   read_cost_ns = 800        (each register read costs this long, as a one-byte
//                              pread of /dev/port does; the default)
//
//   polling = every-ms        (port or simulated board: poll every millisecond; the
//                              default, predicted, sleeps between frames and polls
//                              densely where the board's edge will be)
//   max_sleep = 20            (predicted: the longest sleep, ms, 2 to 100)
//
//   clock = set | dry-run | chrony   (default: set for a port board, dry-run for the
//                                     simulated one, which is never given set)
//   chrony_socket = /run/chrony.clk.zr806.sock   (clock = chrony; the simulated board
//                                     needs it named)
//
//   clock_users = alice, 1001    (the access service's file only: who may hold the
//                                 clock, by name or number; root always may)
//
//   # the board and the clock through the access service (zr806-access)
//   board = service
//   socket = /run/zr806/access.sock   (optional)
//
// '#' starts a comment; blank lines are ignored. No file means a simulated board
// following the PC's clock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_clock.h"

namespace zr806 {

struct BoardConfig {
  enum class Kind { Simulated, Port, Service } kind = Kind::Simulated;
  std::uint16_t base = 0;  // port board: registers at I/O ports base and base+1
  std::string device = "/dev/port";
  std::optional<TimeOfDay> start;   // simulated board: time of day at start-up
  bool waits = false;               // simulated board: never abandons a frame
  std::optional<int> firstFieldMs;  // simulated board: first field this long after start-up
  std::optional<std::chrono::milliseconds> ahead;  // simulated board: lead on the PC at start-up
  int ppm = 0;                                     // simulated board: its rate off the PC's
  std::optional<std::chrono::milliseconds> step;   // simulated board: a step of its second
  int stepAtS = 10;                                // ... this long after start-up
  int readCostNs = 800;                            // simulated board: per register read
  bool everyMs = false;                            // poll every millisecond
  int maxSleepMs = 20;                             // else sleep at most this long
  enum class Clock { Set, DryRun, Chrony } clock = Clock::DryRun;
  std::string chronySocket;                       // clock = chrony
  std::string socket = "/run/zr806/access.sock";  // service: where it listens
  std::optional<std::vector<std::string>> clockUsers;  // the access service: who may hold the clock
  std::string file;  // the file it was read from; empty: there was none (the defaults)
};

struct BoardConfigLoad {
  std::optional<BoardConfig> config;  // empty when the file is bad
  // Why, naming the file, line and setting; what the reader does next is its own to say.
  std::string error;
};

// $ZR806_BOARD_CONF, unless empty or in secure execution; else /etc/zr806/board.conf.
std::string BoardConfigPath();

// Reads the file at `path`. A missing file gives the default config. A privileged
// reader (`secure`; by default, one in secure execution) takes only a file owned by
// root and writable by no one else, and no device but /dev/port, since the file says
// which I/O ports and which device a privileged process writes to. Any reader refuses
// a base whose two ports touch the PC's own: the fixed ranges of a PC's board, and
// every range a driver claimed in `ioports` (the kernel shows their addresses to root
// only; others see zeros, and then the fixed ranges alone apply).
BoardConfigLoad LoadBoardConfig(const std::string& path);
BoardConfigLoad LoadBoardConfig(const std::string& path, bool secure,
                                const std::string& ioports = "/proc/ioports");

}  // namespace zr806
