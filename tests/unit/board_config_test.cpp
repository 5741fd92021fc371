/*
 * Checks how the text of a board settings file becomes a BoardConfigLoad: a config with its
 * defaults filled in, or no config and an error that points at the file and the setting. The
 * fixture gives each test its own temporary directory; its Load writes the text there and hands
 * the path to LoadBoardConfig, with a second path for the list of claimed ports. Tables of
 * accepted and refused texts cover the format, and further tests cover what lies beyond the text:
 * port ranges, device files, and the file's type, owner and mode. Some outcomes depend on the
 * effective user, which those tests look up.
 */
#include "app/board_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zr806 {
namespace {

namespace fs = std::filesystem;

// googletest builds a new fixture object for each test and mkdtemp picks an unused name, so files
// left by one test cannot influence another, even when several run in parallel.
class BoardConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and dir_
    // may be taken from templ only after the call.
    std::string templ = (fs::temp_directory_path() / "zr806-conf-XXXXXX").string();
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with an
    // empty dir_ and writes board.conf into the working directory.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    path_ = (dir_ / "board.conf").string();
    // A path of the fixture's own keeps the port claims of the machine running the tests out of
    // the results.
    ioports_ = (dir_ / "no ioports").string();
  }
  // Runs after a failed assertion too. FIFOs and device nodes made by a test are unlinked without
  // being opened, so the clean-up cannot block on them.
  void TearDown() override { fs::remove_all(dir_); }

  // Only the fixed PC ranges apply unless a test writes an ioports fixture.
  BoardConfigLoad Load(const std::string& text, bool secure = false) {
    // The stream is a temporary that ends with this statement, so the text is flushed and the file
    // closed before it is read below. Truncating lets a test load a short text after a longer one.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    // With secure set, the file's owner and mode count as well as its text, so a test that passes
    // true gets an answer that depends on who runs it.
    return LoadBoardConfig(path_, secure, ioports_);
  }

  fs::path dir_;
  std::string path_;
  std::string ioports_;
};

TEST_F(BoardConfigFile, PollingAndWhatASimulatedBoardDoesAsARealOne) {
  const auto defaults = Load("board = simulated\n");
  // Fatal, because the next lines dereference config, which is undefined for an empty optional.
  // Streaming the error shows why the text was refused.
  ASSERT_TRUE(defaults.config) << defaults.error;
  EXPECT_FALSE(defaults.config->everyMs);
  EXPECT_EQ(defaults.config->maxSleepMs, 20);
  EXPECT_EQ(defaults.config->readCostNs, 800);
  const auto load = Load(
      "board = simulated\nppm = -25\nstep = -300\nstep_at = 30\nread_cost_ns = 0\n"
      "max_sleep = 50\n");
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_EQ(load.config->ppm, -25);
  // step is whole milliseconds with its sign kept: -300 arrives as milliseconds(-300).
  EXPECT_EQ(load.config->step, std::chrono::milliseconds(-300));
  EXPECT_EQ(load.config->stepAtS, 30);
  // Zero is a real value here, not a sign that the setting is absent: it must replace the default
  // of 800.
  EXPECT_EQ(load.config->readCostNs, 0);
  EXPECT_EQ(load.config->maxSleepMs, 50);
  // No max_sleep goes with every-ms, since the two together are refused in the table of bad files
  // below.
  const auto everyMs = Load("board = port\nbase = 0x300\npolling = every-ms\n");
  ASSERT_TRUE(everyMs.config) << everyMs.error;
  EXPECT_TRUE(everyMs.config->everyMs);
}

TEST_F(BoardConfigFile, MissingFileIsASimulatedBoardOnThePcClock) {
  // Calls the loader directly, because Load would create the file. Absence is no error: a config
  // comes back, and its empty file field tells this case from a file that itself asks for a
  // simulated board.
  const auto load = LoadBoardConfig((dir_ / "absent.conf").string());
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_EQ(load.config->kind, BoardConfig::Kind::Simulated);
  EXPECT_FALSE(load.config->start);
  EXPECT_EQ(load.config->file, "") << "no file configured it";
  EXPECT_EQ(load.error, "");
}

TEST_F(BoardConfigFile, TheServicesFileMayNameWhoHoldsTheClock) {
  const auto load = Load("board = simulated\nclock_users = alice,1001  bob\n");
  ASSERT_TRUE(load.config && load.config->clockUsers) << load.error;
  // Commas and blanks both separate names and a run of them counts once, so "alice,1001  bob"
  // gives three entries. The numeric one stays text.
  EXPECT_EQ(*load.config->clockUsers, (std::vector<std::string>{"alice", "1001", "bob"}));
  // A setting left out gives an empty optional, which a caller can tell from a list.
  EXPECT_FALSE(Load("board = simulated\n").config->clockUsers);
  // A lone comma holds no name and is refused instead of becoming an empty list; a service board
  // does not take the setting at all.
  for (const char* text :
       {"board = simulated\nclock_users = ,\n", "board = service\nclock_users = alice\n"})
    EXPECT_FALSE(Load(text).config) << text;
}

TEST_F(BoardConfigFile, PortBoards) {
  struct Case {
    const char* text;
    std::uint16_t base;
    const char* device;
  };
  // The rows vary the spelling and not the meaning: comments, blank lines, tabs, no blanks around
  // the equals sign, CR LF line ends, an upper-case 0X, settings in another order, a blank inside
  // a value, no final newline. 768 is 0x300 in decimal.
  const Case cases[] = {
      {"board = port\nbase = 0x300\n", 0x300, "/dev/port"},
      {"# the ISA card\n\n  board=port   # jumpers at 0x300\nbase\t=\t768\n", 768, "/dev/port"},
      {"board = port\r\nbase = 0XFFFE\r\n", 0xFFFE, "/dev/port"},  // base+1 is the last port
      {"base = 0x200\ndevice = /tmp/port stand-in\nboard = port", 0x200, "/tmp/port stand-in"},
  };
  for (const auto& c : cases) {
    const auto load = Load(c.text);
    ASSERT_TRUE(load.config) << c.text << ": " << load.error;
    EXPECT_EQ(load.config->kind, BoardConfig::Kind::Port) << c.text;
    EXPECT_EQ(load.config->base, c.base) << c.text;
    EXPECT_EQ(load.config->device, c.device) << c.text;
  }
}

TEST_F(BoardConfigFile, SimulatedBoards) {
  auto load = Load("board = simulated\nstart = 23:59:50\n");
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_EQ(load.config->kind, BoardConfig::Kind::Simulated);
  // Here the path is recorded, unlike for an absent file, so later messages can point the user at
  // it.
  EXPECT_EQ(load.config->file, path_);
  ASSERT_TRUE(load.config->start);
  EXPECT_EQ(load.config->start->hours, 23);
  EXPECT_EQ(load.config->start->minutes, 59);
  EXPECT_EQ(load.config->start->seconds, 50);

  // The hour may have one digit; three digits, as in 123:00:00, are refused further down.
  load = Load("board = simulated\nstart = 7:05:00\n");
  ASSERT_TRUE(load.config && load.config->start) << load.error;
  EXPECT_EQ(load.config->start->hours, 7);

  // Neither an empty file nor one with only comments names a board, and both end up as the
  // simulated one, the same as naming it without further settings.
  for (const char* text : {"", "# nothing but a comment\n\n", "board = simulated"}) {
    load = Load(text);
    ASSERT_TRUE(load.config) << load.error;
    EXPECT_EQ(load.config->kind, BoardConfig::Kind::Simulated);
    EXPECT_FALSE(load.config->start);
    EXPECT_FALSE(load.config->waits);
    // Empty means not given, which must stay distinct from the explicit 0 in the next text.
    EXPECT_FALSE(load.config->firstFieldMs);
  }

  load = Load("board = simulated\nhandshake = waits\nfirst_field = 0\n");
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_TRUE(load.config->waits);
  // Comparing an optional with 0 is false when it is empty, so this also shows that the zero was
  // stored.
  EXPECT_EQ(load.config->firstFieldMs, 0);
  // Without a board line the kind is simulated, so settings of the simulated board are accepted.
  // 60000 is the largest first_field; 60001 is in the table of bad files.
  load = Load("handshake = abandons\nfirst_field = 60000\n");
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_FALSE(load.config->waits);
  EXPECT_EQ(load.config->firstFieldMs, 60000);
}

TEST_F(BoardConfigFile, ClockKindsAndTheirDefaults) {
  using C = BoardConfig::Clock;
  struct Case {
    const char* text;
    C clock;
    const char* socket;
  };
  // The default clock follows the kind: Set for a port board, DryRun for a simulated one. The
  // socket stays empty unless the clock is chrony. A port board then has a default socket, while a
  // simulated board must name its own, or the file is refused.
  const Case cases[] = {
      {"board = port\nbase = 0x300\n", C::Set, ""},
      {"board = port\nbase = 0x300\nclock = dry-run\n", C::DryRun, ""},
      {"board = port\nbase = 0x300\nclock = chrony\n", C::Chrony, "/run/chrony.clk.zr806.sock"},
      {"board = port\nbase = 0x300\nclock = chrony\nchrony_socket = /run/x.sock\n", C::Chrony,
       "/run/x.sock"},
      {"", C::DryRun, ""},
      {"board = simulated\nclock = chrony\nchrony_socket = /tmp/t/c.sock\n", C::Chrony,
       "/tmp/t/c.sock"},
  };
  for (const auto& c : cases) {
    const auto load = Load(c.text);
    ASSERT_TRUE(load.config) << c.text << ": " << load.error;
    EXPECT_EQ(load.config->clock, c.clock) << c.text;
    EXPECT_EQ(load.config->chronySocket, c.socket) << c.text;
  }

  // ahead takes whole milliseconds with an optional sign. 86400000 is one day, 24 * 60 * 60 *
  // 1000, and one millisecond more is refused below.
  for (const char* text : {"ahead = 250\n", "ahead = +250", "ahead = -86400000"}) {
    const auto load = Load(text);
    ASSERT_TRUE(load.config && load.config->ahead) << text << ": " << load.error;
    // "ahead = " is eight characters long, so text[8] is the first character of the value: a minus
    // picks 86400000, a digit or a plus picks 250.
    EXPECT_EQ(std::abs(load.config->ahead->count()), text[8] == '-' ? 86400000 : 250) << text;
    // start and ahead exclude each other, so setting one must leave the other empty.
    EXPECT_FALSE(load.config->start);
  }
}

TEST_F(BoardConfigFile, TheAccessService) {
  auto load = Load("board = service\n");
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_EQ(load.config->kind, BoardConfig::Kind::Service);
  // Filled in because the text names no socket; the next text replaces it. A path that is not
  // absolute is refused below.
  EXPECT_EQ(load.config->socket, "/run/zr806/access.sock");
  load = Load("board = service\nsocket = /tmp/x/access.sock\n");
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_EQ(load.config->socket, "/tmp/x/access.sock");
}

TEST_F(BoardConfigFile, BadFilesNameTheLineAndTheSetting) {
  struct Case {
    const char* text;
    const char* line;
    // A piece of the message, from the bare name of the setting to a longer phrase where the
    // reason matters too.
    const char* setting;
  };
  // Most rows break one rule in an otherwise good file, so that the refusal can be tied to it. The
  // long chrony_socket is absolute like the accepted ones and stands out by its length; Linux
  // keeps a Unix socket path in 108 bytes.
  const Case cases[] = {
      {"board = port\nbsae = 0x300\n", "line 2", "bsae"},
      {"board = port\n", "line 1", "base"},
      {"board = port\nbase = 0xffff\n", "line 2", "base"},  // base+1 would not be a port
      {"board = port\nbase = 65535\n", "line 2", "base"},
      {"board = port\nbase = -1\n", "line 2", "base"},
      {"board = port\nbase = 0x\n", "line 2", "base"},
      {"board = port\nbase = 0x300h\n", "line 2", "base"},
      {"board = port\nbase =\n", "line 2", "base"},
      {"board = port\nbase = 1\nbase = 2\n", "line 3", "base is set twice (first on line 2)"},
      {"board = parallel\n", "line 1", "board"},
      {"\n\nboard port\n", "line 3", "name = value"},
      {"= port\n", "line 1", "name = value"},
      {"board = port\nbase = 1\ndevice = dev/port\n", "line 3", "device"},
      {"board = port\nbase = 1\nstart = 10:00:00\n", "line 3", "start"},
      {"base = 0x300\n", "line 1", "base applies only to board = port"},
      {"board = simulated\ndevice = /dev/port\n", "line 2", "device"},
      {"board = service\nsocket = run/access.sock\n", "line 2", "socket"},
      {"board = port\nbase = 1\nsocket = /run/a.sock\n", "line 3", "socket applies only"},
      {"board = service\nbase = 0x300\n", "line 2", "base applies only"},
      {"board = service\nstart = 10:00:00\n", "line 2", "start applies only"},
      {"board = simulated\nstart = 24:00:00\n", "line 2", "start"},
      {"board = simulated\nstart = 12:60:00\n", "line 2", "start"},
      {"board = simulated\nstart = 12:00\n", "line 2", "start"},
      {"board = simulated\nstart = 12:00:00:00\n", "line 2", "start"},
      {"board = simulated\nstart = 123:00:00\n", "line 2", "start"},
      {"board = simulated\nstart = aa:bb:cc\n", "line 2", "start"},
      {"board = simulated\nhandshake = wait\n", "line 2", "handshake"},
      {"board = simulated\nfirst_field = -1\n", "line 2", "first_field"},
      {"board = simulated\nfirst_field = 60001\n", "line 2", "first_field"},
      {"board = simulated\nfirst_field = 1.5\n", "line 2", "first_field"},
      {"board = port\nbase = 1\nhandshake = waits\n", "line 3", "handshake"},
      {"board = simulated\nclock = set\n", "line 2", "clock = set"},
      {"clock = set\n", "line 1", "clock = set"},
      {"board = simulated\nclock = chrony\n", "line 2", "chrony_socket"},
      {"board = port\nbase = 1\nclock = ntp\n", "line 3", "clock"},
      {"board = port\nbase = 1\nchrony_socket = /run/x.sock\n", "line 3", "clock = chrony"},
      {"board = port\nbase = 1\nclock = chrony\nchrony_socket = run/x\n", "line 4",
       "chrony_socket"},
      {"clock = chrony\nchrony_socket = "
       "/tmp/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.sock\n",
       "line 2", "chrony_socket"},
      {"start = 10:00:00\nahead = 250\n", "line 2", "start (line 1) and ahead (line 2)"},
      {"ahead = 250\n\nstart = 10:00:00\n", "line 3", "start (line 3) and ahead (line 1)"},
      {"ahead = 2.5\n", "line 1", "ahead"},
      {"ahead = 86400001\n", "line 1", "ahead"},
      {"board = port\nbase = 1\nahead = 5\n", "line 3", "ahead applies only"},
      {"ppm = 1001\n", "line 1", "ppm must be whole ppm"},
      {"ppm = 2.5\n", "line 1", "ppm"},
      {"step_at = 5\n", "line 1", "step_at needs a step"},
      {"step = 300\nstep_at = 0\n", "line 2", "step_at"},
      {"board = port\nbase = 1\nstep = 300\n", "line 3", "step applies only"},
      {"read_cost_ns = -1\n", "line 1", "read_cost_ns"},
      {"polling = sometimes\n", "line 1", "polling must be"},
      {"max_sleep = 1\n", "line 1", "max_sleep must be milliseconds, 2 to 100"},
      {"polling = every-ms\nmax_sleep = 20\n", "line 2", "max_sleep applies only"},
      {"board = service\npolling = every-ms\n", "line 2", "polling is the access service's"},
  };
  for (const auto& c : cases) {
    const auto load = Load(c.text);
    // Not fatal, so a single run reports every row that goes wrong.
    EXPECT_FALSE(load.config) << c.text;
    EXPECT_NE(load.error.find(path_), std::string::npos) << load.error;
    EXPECT_NE(load.error.find(std::string(c.line) + ":"), std::string::npos) << load.error;
    EXPECT_NE(load.error.find(c.setting), std::string::npos) << load.error;
  }
}

// A typo in base must not reach the ports of the PC's own devices: both of the
// board's ports, base and base+1, must be clear of them.
TEST_F(BoardConfigFile, BasesOnThePcsOwnPortsAreRefused) {
  struct Case {
    const char* base;
    const char* refusedFor;  // the range named, or nullptr when the base is taken
  };
  // The rows sit on both sides of each limit. 0x16e uses 0x16e and 0x16f and is taken; 0x16f is
  // refused because its second port, 0x170, opens the range 0x170-0x177; 0x178 is just past that
  // range and is taken again. For 0xffff the message gives the permitted span instead of a
  // reserved range.
  const Case cases[] = {
      {"0", "0x0-0xff"},        {"0x20", "0x0-0xff"},     {"0xff", "0x0-0xff"},
      {"0x100", nullptr},       {"0x16e", nullptr},       {"0x16f", "0x170-0x177"},
      {"0x177", "0x170-0x177"}, {"0x178", nullptr},       {"0x2e7", "0x2e8-0x2ef"},
      {"0x2ff", "0x2f8-0x2ff"}, {"0x300", nullptr},       {"0x36f", "0x370-0x37f"},
      {"0x3ae", nullptr},       {"0x3af", "0x3b0-0x3df"}, {"0x3fb", "0x3f0-0x3ff"},
      {"0x3ff", "0x3f0-0x3ff"}, {"0x400", nullptr},       {"0x4cf", "0x4d0-0x4d1"},
      {"0x4d2", nullptr},       {"0xcf7", "0xcf8-0xcff"}, {"0xcff", "0xcf8-0xcff"},
      {"0xd00", nullptr},       {"0xfffe", nullptr},      {"0xffff", "0 to 0xfffe"},
  };
  for (const auto& c : cases) {
    const auto load = Load(std::string("board = port\nbase = ") + c.base + "\n");
    // Must come before the check of the message, since building a std::string from a null pointer
    // is undefined.
    if (!c.refusedFor) {
      EXPECT_TRUE(load.config) << c.base << ": " << load.error;
      continue;
    }
    EXPECT_FALSE(load.config) << c.base;
    for (const std::string& part : {path_, std::string("line 2:"), std::string(c.refusedFor)})
      EXPECT_NE(load.error.find(part), std::string::npos) << c.base << ": " << load.error;
  }
  // Only the second port collides here, so the message has to show both ports, and whose they are,
  // for the user to see why 0x16f is refused.
  const auto load = Load("board = port\nbase = 0x16f\n");
  EXPECT_NE(load.error.find("0x16f and 0x170"), std::string::npos) << load.error;
  EXPECT_NE(load.error.find("IDE"), std::string::npos) << load.error;
}

// As root, /proc/ioports shows what drivers claimed; bus windows span the board's
// own ports and must not count. To others it shows only zeros.
TEST_F(BoardConfigFile, PortsClaimedInIoportsAreRefused) {
  // Indentation shows nesting. The "PCI Bus" and "PCI CardBus" rows are windows and the others are
  // claims, however deeply they are nested; a line that does not parse must be passed over without
  // spoiling the rest.
  const std::string asRoot =
      "0000-0cf7 : PCI Bus 0000:00\n"
      "  0000-001f : dma1\n"
      "  0300-031f : wdt_isa\n"
      "  0680-069f : pnp 00:00\n"
      "0cf8-0cff : PCI conf1\n"
      "0d00-ffff : PCI Bus 0000:00\n"
      "  e000-efff : PCI Bus 0000:01\n"
      "    e000-e07f : 0000:01:00.0\n"
      "      e000-e07f : e1000e\n"
      "  f000-f0ff : PCI CardBus 0000:02\n"
      "garbage line\n";
  std::ofstream(ioports_) << asRoot;
  struct Case {
    const char* base;
    const char* refusedFor;
  };
  // 0x31f is the last port of wdt_isa and 0x320 the first one past it. 0xdfff fails for its second
  // port, 0xe000, and there the outer claim is named, 0000:01:00.0, not the e1000e inside it.
  const Case cases[] = {
      {"0x2fe", "0x2f8-0x2ff"},  // the fixed ranges still apply
      {"0x300", "0x300-0x31f is claimed by \"wdt_isa\""},
      {"0x31f", "0x300-0x31f"},
      {"0x320", nullptr},
      {"0x69f", "\"pnp 00:00\""},
      {"0xdfff", "0xe000-0xe07f is claimed by \"0000:01:00.0\""},
      {"0xe080", nullptr},  // inside a bridge window only
      {"0xf000", nullptr},
      {"0xd00", nullptr},
  };
  for (const auto& c : cases) {
    const auto load = Load(std::string("board = port\nbase = ") + c.base + "\n");
    if (!c.refusedFor) {
      EXPECT_TRUE(load.config) << c.base << ": " << load.error;
      continue;
    }
    EXPECT_FALSE(load.config) << c.base;
    EXPECT_NE(load.error.find(c.refusedFor), std::string::npos) << c.base << ": " << load.error;
    EXPECT_NE(load.error.find("line 2:"), std::string::npos) << load.error;
  }

  // The list as an ordinary user sees it, with names but no addresses. 0x300 is therefore taken
  // although wdt_isa is listed, while 0x2fe still falls to the fixed range 0x2f8-0x2ff.
  std::ofstream(ioports_, std::ios::trunc)
      << "0000-0000 : PCI Bus 0000:00\n  0000-0000 : wdt_isa\n0000-0000 : PCI conf1\n";
  EXPECT_TRUE(Load("board = port\nbase = 0x300\n").config);
  EXPECT_FALSE(Load("board = port\nbase = 0x2fe\n").config);
}

// With raised privileges a stand-in device could be any file or disk.
TEST_F(BoardConfigFile, APrivilegedReaderTakesNoDeviceButDevPort) {
  // A device that is not there yet may appear later: an ordinary reader takes it.
  const std::string disk = "board = port\nbase = 0x300\ndevice = /dev/zr806-no-sda\n";
  EXPECT_TRUE(Load(disk).config);
  // The skip leaves the test here, after the ordinary reader was checked. Without root the secure
  // load would fail over the file's owner, and the checks below would say nothing about the
  // device.
  if (geteuid() != 0) GTEST_SKIP() << "a privileged reader takes only root's own file";
  const auto load = Load(disk, true);
  EXPECT_FALSE(load.config);
  for (const std::string& part : {path_, std::string("line 3:"), std::string("/dev/zr806-no-sda")})
    EXPECT_NE(load.error.find(part), std::string::npos) << load.error;
  // The same port named outright and left to its default: both pass, so it is the value of device
  // that is refused above and not its presence.
  EXPECT_TRUE(Load("board = port\nbase = 0x300\ndevice = /dev/port\n", true).config);
  EXPECT_TRUE(Load("board = port\nbase = 0x300\n", true).config);
}

// Whoever reads the file, the board's writes never go to a disk, another
// character device or a FIFO: only to /dev/port or a stand-in regular file.
TEST_F(BoardConfigFile, NoDeviceButDevPortOrAStandInFile) {
  const std::string fifo = (dir_ / "fifo").string(), disk = (dir_ / "disk").string(),
                    file = (dir_ / "stand-in").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(file) << std::string(0x302, '\0');
  const bool root = geteuid() == 0;
  // Making a device node takes root. For other users the row gets an empty device name and is left
  // out of the loop.
  if (root) {
    ASSERT_EQ(mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  }
  const struct {
    std::string device;
    const char* refusal;  // none: taken
  } rows[] = {
      {"/dev/null", "a character device (1,3) other than /dev/port (1,4)"},
      {fifo, "neither /dev/port nor a regular file"},
      {root ? disk : std::string(), "a block device (a disk), not /dev/port"},
      {file, nullptr},
  };
  for (const auto& row : rows) {
    if (row.device.empty()) continue;
    SCOPED_TRACE(row.device);
    const auto load = Load("board = port\nbase = 0x300\ndevice = " + row.device + "\n");
    // A null refusal marks the device that must be taken; it has to leave the loop here, as find
    // must not be given a null pointer.
    if (!row.refusal) {
      EXPECT_TRUE(load.config) << load.error;
      continue;
    }
    ASSERT_FALSE(load.config);
    EXPECT_NE(load.error.find("line 3:"), std::string::npos) << load.error;
    EXPECT_NE(load.error.find(row.refusal), std::string::npos) << load.error;
  }
}

TEST_F(BoardConfigFile, UnreadableFileIsBad) {
  // A directory exists but cannot be read as a file. Only absence falls back to the simulated
  // board; this must give an error.
  fs::create_directory(dir_ / "a directory");
  const auto load = LoadBoardConfig((dir_ / "a directory").string());
  EXPECT_FALSE(load.config);
  EXPECT_NE(load.error.find("a directory"), std::string::npos) << load.error;
}

// Looked at before it is opened: a FIFO would block the start-up for good, and a
// device could feed it without end.
TEST_F(BoardConfigFile, OnlyARegularFileIsOpened) {
  const fs::path fifo = dir_ / "fifo.conf";
  // Readable by its mode, so the refusal has to come from the file's type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // If either path were opened and read, the test would hang instead of failing: opening the FIFO
  // waits for a writer, and /dev/zero has no end.
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const auto load = LoadBoardConfig(path);
    EXPECT_FALSE(load.config);
    EXPECT_NE(load.error.find("not a regular file"), std::string::npos) << load.error;
  }
}

// A privileged process must not be pointed at other ports or devices by whoever
// can write the file.
TEST_F(BoardConfigFile, SecureExecutionTakesOnlyRootsOwnFile) {
  const std::string text = "board = port\nbase = 0x300\n";
  ASSERT_TRUE(Load(text).config);
  // chmod sets the mode exactly, whatever umask was in force when the file was created. 0666 lets
  // anyone write it.
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  // The same file is still good for an ordinary reader, so the mode matters only under secure.
  EXPECT_TRUE(LoadBoardConfig(path_, false).config);
  const auto load = LoadBoardConfig(path_, true);
  EXPECT_FALSE(load.config);
  EXPECT_NE(load.error.find(path_), std::string::npos) << load.error;

  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  // With the mode now in order, the owner decides. The file belongs to whoever runs the test, so
  // it is accepted exactly when that is root.
  EXPECT_EQ(LoadBoardConfig(path_, true).config.has_value(), geteuid() == 0);
}

TEST(BoardConfigPath, EnvironmentOverridesTheDefault) {
  const char* saved = std::getenv("ZR806_BOARD_CONF");
  // Copied before the variable is changed, because setenv and unsetenv may invalidate what getenv
  // returned. After that, saved serves only as a null check.
  const std::string restore = saved ? saved : "";

  unsetenv("ZR806_BOARD_CONF");
  // The checks are not fatal, so a failure still reaches the code that restores the environment,
  // which the whole process shares.
  EXPECT_EQ(BoardConfigPath(), "/etc/zr806/board.conf");
  // A variable that is set but empty counts as unset and gives the default path.
  setenv("ZR806_BOARD_CONF", "", 1);
  EXPECT_EQ(BoardConfigPath(), "/etc/zr806/board.conf");
  setenv("ZR806_BOARD_CONF", "/tmp/my-board.conf", 1);
  EXPECT_EQ(BoardConfigPath(), "/tmp/my-board.conf");  // tests do not run privileged

  // restore is empty both when the variable was unset and when it was set to nothing; saved tells
  // the two apart, so each is put back as it was.
  if (saved)
    setenv("ZR806_BOARD_CONF", restore.c_str(), 1);
  else
    unsetenv("ZR806_BOARD_CONF");
}

}  // namespace
}  // namespace zr806
