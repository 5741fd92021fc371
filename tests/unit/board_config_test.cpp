#include "platform/linux/board_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zr806 {
namespace {

namespace fs = std::filesystem;

class BoardConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zr806-conf-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    path_ = (dir_ / "board.conf").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  BoardConfigLoad Load(const std::string& text, bool secure = false) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    return LoadBoardConfig(path_, secure);
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(BoardConfigFile, MissingFileIsASimulatedBoardOnThePcClock) {
  const auto load = LoadBoardConfig((dir_ / "absent.conf").string());
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_EQ(load.config->kind, BoardConfig::Kind::Simulated);
  EXPECT_FALSE(load.config->start);
  EXPECT_EQ(load.error, "");
}

TEST_F(BoardConfigFile, PortBoards) {
  struct Case {
    const char* text;
    std::uint16_t base;
    const char* device;
  };
  const Case cases[] = {
      {"board = port\nbase = 0x300\n", 0x300, "/dev/port"},
      {"# the ISA card\n\n  board=port   # jumpers at 0x300\nbase\t=\t768\n", 768, "/dev/port"},
      {"board = port\r\nbase = 0XFFFE\r\n", 0xFFFE, "/dev/port"},  // base+1 is the last port
      {"base = 0\ndevice = /tmp/port stand-in\nboard = port", 0, "/tmp/port stand-in"},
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
  ASSERT_TRUE(load.config->start);
  EXPECT_EQ(load.config->start->hours, 23);
  EXPECT_EQ(load.config->start->minutes, 59);
  EXPECT_EQ(load.config->start->seconds, 50);

  load = Load("board = simulated\nstart = 7:05:00\n");
  ASSERT_TRUE(load.config && load.config->start) << load.error;
  EXPECT_EQ(load.config->start->hours, 7);

  for (const char* text : {"", "# nothing but a comment\n\n", "board = simulated"}) {
    load = Load(text);
    ASSERT_TRUE(load.config) << load.error;
    EXPECT_EQ(load.config->kind, BoardConfig::Kind::Simulated);
    EXPECT_FALSE(load.config->start);
  }
}

TEST_F(BoardConfigFile, BadFilesNameTheLineAndTheSetting) {
  struct Case {
    const char* text;
    const char* line;
    const char* setting;
  };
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
      {"board = simulated\nstart = 24:00:00\n", "line 2", "start"},
      {"board = simulated\nstart = 12:60:00\n", "line 2", "start"},
      {"board = simulated\nstart = 12:00\n", "line 2", "start"},
      {"board = simulated\nstart = 12:00:00:00\n", "line 2", "start"},
      {"board = simulated\nstart = 123:00:00\n", "line 2", "start"},
      {"board = simulated\nstart = aa:bb:cc\n", "line 2", "start"},
  };
  for (const auto& c : cases) {
    const auto load = Load(c.text);
    EXPECT_FALSE(load.config) << c.text;
    EXPECT_NE(load.error.find(path_), std::string::npos) << load.error;
    EXPECT_NE(load.error.find(std::string(c.line) + ":"), std::string::npos) << load.error;
    EXPECT_NE(load.error.find(c.setting), std::string::npos) << load.error;
    EXPECT_NE(load.error.find("runs as with a missing board"), std::string::npos) << load.error;
  }
}

TEST_F(BoardConfigFile, UnreadableFileIsBad) {
  fs::create_directory(dir_ / "a directory");
  const auto load = LoadBoardConfig((dir_ / "a directory").string());
  EXPECT_FALSE(load.config);
  EXPECT_NE(load.error.find("a directory"), std::string::npos) << load.error;
  EXPECT_NE(load.error.find("missing board"), std::string::npos) << load.error;
}

// A privileged process must not be pointed at other ports or devices by whoever
// can write the file.
TEST_F(BoardConfigFile, SecureExecutionTakesOnlyRootsOwnFile) {
  const std::string text = "board = port\nbase = 0x300\n";
  ASSERT_TRUE(Load(text).config);
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  EXPECT_TRUE(LoadBoardConfig(path_, false).config);
  const auto load = LoadBoardConfig(path_, true);
  EXPECT_FALSE(load.config);
  EXPECT_NE(load.error.find(path_), std::string::npos) << load.error;

  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  EXPECT_EQ(LoadBoardConfig(path_, true).config.has_value(), geteuid() == 0);
}

TEST(BoardConfigPath, EnvironmentOverridesTheDefault) {
  const char* saved = std::getenv("ZR806_BOARD_CONF");
  const std::string restore = saved ? saved : "";

  unsetenv("ZR806_BOARD_CONF");
  EXPECT_EQ(BoardConfigPath(), "/etc/zr806/board.conf");
  setenv("ZR806_BOARD_CONF", "", 1);
  EXPECT_EQ(BoardConfigPath(), "/etc/zr806/board.conf");
  setenv("ZR806_BOARD_CONF", "/tmp/my-board.conf", 1);
  EXPECT_EQ(BoardConfigPath(), "/tmp/my-board.conf");  // tests do not run privileged

  if (saved)
    setenv("ZR806_BOARD_CONF", restore.c_str(), 1);
  else
    unsetenv("ZR806_BOARD_CONF");
}

}  // namespace
}  // namespace zr806
