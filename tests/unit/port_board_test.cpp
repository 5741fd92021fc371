/*
 * Drives PortBoard against a small regular file, so that register accesses can be compared with
 * the file's bytes and failures with the notices they leave. The fixture gives each test a fresh
 * directory and device file; a board must be opened before its registers answer. A failing call
 * throws Failure every time, but a repeated failure is told only once until the board has been
 * opened successfully again. Two tests use a child process, one to hold the ports and one to open
 * the device without root.
 */
#include "backends/linux/port_board.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;  // the device bytes hold NULs

// A regular file stands in for /dev/port; with base 4 the registers are bytes 4 and 5.
class PortBoardFile : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kBase = 4;

  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zr806-port-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own buffer, and dir_ can be
    // taken only afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    device_ = (dir_ / "port").string();
    // Apart from the two registers, each byte holds its own offset, so an access that misses by
    // one shows in the value read or the byte changed.
    WriteDevice("\x00\x01\x02\x03\x85\x59\x06\x07"s);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Truncates first, so a shorter string also shortens the device. The stream is a temporary: it
  // is flushed and closed by the end of the statement, before a board looks at the file.
  void WriteDevice(const std::string& bytes) {
    std::ofstream(device_, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Reads the file through its own stream, to see what reached the device rather than what the
  // board reports.
  std::string DeviceBytes() const {
    std::ifstream in(device_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string device_;
  fake::CollectingNotices notices_;
};

TEST_F(PortBoardFile, RegistersAreTheBytesAtBaseAndBasePlusOne) {
  PortBoard board(kBase, device_, notices_);
  board.BoardOpen();
  EXPECT_EQ(board.ReadRegister(0), 0x85);
  EXPECT_EQ(board.ReadRegister(1), 0x59);

  board.WriteRegister(0, 128);
  EXPECT_EQ(DeviceBytes(), "\x00\x01\x02\x03\x80\x59\x06\x07"s);
  board.WriteRegister(0, 0x1FF);  // only the low byte reaches the port
  EXPECT_EQ(board.ReadRegister(0), 255);
  // As 16 bits -128 is 0xFF80; its low byte 0x80 reads back as 128, so values read are not
  // sign-extended.
  board.WriteRegister(0, -128);
  EXPECT_EQ(board.ReadRegister(0), 128);
  board.WriteRegister(0, 0);
  // The 0x59 beside it survives: a write is one byte wide, and a 16-bit one would have cleared it
  // too.
  EXPECT_EQ(DeviceBytes(), "\x00\x01\x02\x03\x00\x59\x06\x07"s);

  board.BoardClose();
  EXPECT_TRUE(notices_.messages.empty());
}

TEST_F(PortBoardFile, OnlyRegistersZeroAndOneAreTouched) {
  PortBoard board(kBase, device_, notices_);
  board.BoardOpen();
  // Registers -1 and 2 would be bytes 3 and 6, which exist in the file, so their refusal must come
  // from the register number and not from the device's end.
  for (const std::int32_t r : {-1, 2, 3, 255}) {
    EXPECT_THROW(board.ReadRegister(r), Failure) << r;
    EXPECT_THROW(board.WriteRegister(r, 0x55), Failure) << r;
  }
  EXPECT_EQ(DeviceBytes(), "\x00\x01\x02\x03\x85\x59\x06\x07"s);
  EXPECT_TRUE(notices_.messages.empty());
}

TEST_F(PortBoardFile, CallsOutsideOpenAndCloseFailAndAreToldOnce) {
  PortBoard board(kBase, device_, notices_);
  EXPECT_THROW(board.ReadRegister(0), Failure);
  EXPECT_THROW(board.WriteRegister(0, 0), Failure);
  board.BoardOpen();
  board.BoardOpen();  // harmless
  EXPECT_EQ(board.ReadRegister(0), 0x85);
  board.BoardClose();
  board.BoardClose();  // harmless
  EXPECT_THROW(board.ReadRegister(1), Failure);
  ASSERT_EQ(notices_.messages.size(), 2u);  // once before the open, once after the close
  EXPECT_NE(notices_.messages[0].find("not open"), std::string::npos) << notices_.messages[0];
  EXPECT_EQ(notices_.messages[0], notices_.messages[1]);
}

TEST_F(PortBoardFile, MissingDeviceIsToldOnceWithWhatToDo) {
  const std::string absent = (dir_ / "absent").string();
  PortBoard board(kBase, absent, notices_);
  EXPECT_THROW(board.BoardOpen(), Failure);
  // The failed open has already told the reason, so these calls throw without adding a notice.
  for (int i = 0; i < 3; ++i) EXPECT_THROW(board.ReadRegister(0), Failure);
  EXPECT_THROW(board.WriteRegister(0, 0), Failure);
  ASSERT_EQ(notices_.messages.size(), 1u);
  const std::string& told = notices_.messages[0];
  EXPECT_NE(told.find(absent), std::string::npos) << told;
  EXPECT_NE(told.find("No such file"), std::string::npos) << told;
  EXPECT_NE(told.find("device setting"), std::string::npos) << told;
}

// The device's name came from the board file: told quoted, never as its bytes.
TEST_F(PortBoardFile, TheDevicesNameIsToldQuoted) {
  const std::string odd = (dir_ / "\x1b[2Jport").string();
  PortBoard board(kBase, odd, notices_);
  EXPECT_THROW(board.BoardOpen(), Failure);
  ASSERT_EQ(notices_.messages.size(), 1u);
  const std::string& told = notices_.messages[0];
  EXPECT_EQ(told.find('\x1b'), std::string::npos) << told;
  EXPECT_NE(told.find("/\\x1b[2Jport\": No such file"), std::string::npos) << told;
}

TEST_F(PortBoardFile, MissingDevPortNamesTheKernelOption) {
  // Where the device exists the open would not fail for its absence, and could reach real ports.
  if (fs::exists("/dev/port")) GTEST_SKIP() << "this machine has /dev/port";
  PortBoard board(0x300, "/dev/port", notices_);
  EXPECT_THROW(board.BoardOpen(), Failure);
  ASSERT_EQ(notices_.messages.size(), 1u);
  EXPECT_NE(notices_.messages[0].find("CONFIG_DEVPORT"), std::string::npos) << notices_.messages[0];
  EXPECT_NE(notices_.messages[0].find("0x300"), std::string::npos) << notices_.messages[0];
}

TEST_F(PortBoardFile, ShortDeviceFailsTheReadAndIsToldAgainAfterAGoodOpen) {
  WriteDevice("\x00\x01\x02\x03\x85"s);  // port base+1 lies past the end: pread gives 0
  PortBoard board(kBase, device_, notices_);
  board.BoardOpen();
  // Byte 4 is the last one in the file, so the open and register 0 still work and only register 1
  // fails.
  EXPECT_EQ(board.ReadRegister(0), 0x85);
  EXPECT_THROW(board.ReadRegister(1), Failure);
  EXPECT_THROW(board.ReadRegister(1), Failure);
  ASSERT_EQ(notices_.messages.size(), 1u);
  EXPECT_NE(notices_.messages[0].find("0x5 gave no data"), std::string::npos)
      << notices_.messages[0];

  board.BoardClose();
  board.BoardOpen();
  EXPECT_THROW(board.ReadRegister(1), Failure);
  EXPECT_EQ(notices_.messages.size(), 2u);
}

TEST_F(PortBoardFile, FailedWriteIsTold) {
  // Past the file size limit a write fails (EFBIG), as a bus error would.
  signal(SIGXFSZ, SIG_IGN);
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  PortBoard board(kBase, device_, notices_);
  board.BoardOpen();
  // A limit of 4 bytes makes offset 4, register 0, the first that cannot be written, while reads
  // are not limited. The hard limit is kept, so the soft one can be raised again without
  // privilege.
  const rlimit small{kBase, was.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(board.ReadRegister(1), 0x59);
  EXPECT_THROW(board.WriteRegister(0, 128), Failure);
  // Restored before the checks below, so a failed assertion cannot leave the limit on the rest of
  // the process.
  setrlimit(RLIMIT_FSIZE, &was);
  ASSERT_EQ(notices_.messages.size(), 1u);
  EXPECT_NE(notices_.messages[0].find("writing I/O port 0x4 failed"), std::string::npos)
      << notices_.messages[0];
}

// Another device named by mistake is never opened: some act on the open alone.
TEST_F(PortBoardFile, NoOtherDeviceIsOpened) {
  PortBoard board(kBase, "/dev/null", notices_);
  EXPECT_THROW(board.BoardOpen(), Failure);
  ASSERT_EQ(notices_.messages.size(), 1u);
  EXPECT_NE(notices_.messages[0].find("\"/dev/null\" is a character device (1,3)"),
            std::string::npos)
      << notices_.messages[0];
  EXPECT_THROW(board.ReadRegister(0), Failure);
}

// Two programs on one board would drive one handshake: the second is refused and
// told who has it, while a board at other ports of the same device stays free.
TEST_F(PortBoardFile, APortsHolderKeepsThemFromASecondProgram) {
  // The child writes to ready once it has the ports, then blocks on release, so the parent's
  // checks run while the ports are surely held.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    fake::CollectingNotices notices;
    PortBoard board(kBase, device_, notices);
    board.BoardOpen();
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) _exit(1);
    // Leaves without BoardClose, so the ports come free by the process ending. _exit also skips
    // the fixture's TearDown, which would delete the parent's directory.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  PortBoard second(kBase, device_, notices_);
  EXPECT_THROW(second.BoardOpen(), Failure);
  EXPECT_THROW(second.BoardOpen(), Failure);  // told once
  EXPECT_THROW(second.ReadRegister(0), Failure);
  ASSERT_EQ(notices_.messages.size(), 1u);
  const std::string& told = notices_.messages[0];
  EXPECT_NE(told.find("the board at I/O port 0x4 on \"" + device_ + "\" is in use by process " +
                      std::to_string(holder) + " ("),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("runs as with a missing board"), std::string::npos) << told;

  // Ports 6 and 7, then 2 and 3, touch the held 4 and 5 without sharing one; a hold on the whole
  // device would refuse them.
  for (const std::uint16_t other : {kBase + 2, kBase - 2}) {  // the two ports either side
    fake::CollectingNotices notices;
    PortBoard neighbour(other, device_, notices);
    EXPECT_NO_THROW(neighbour.BoardOpen()) << other;
  }

  ASSERT_EQ(write(release[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  second.BoardOpen();  // free once the holder has gone
  EXPECT_EQ(second.ReadRegister(0), 0x85);
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Root may open any file for writing, so the open runs in a child that gives up root.
TEST_F(PortBoardFile, ReadOnlyDeviceIsPermissionDenied) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // mkdtemp makes the directory for its owner alone. Without this, the child's new user would be
  // denied at the directory and the file's own mode would go untested.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(device_.c_str(), 0444), 0);
  // Exit code 0 means the open threw Failure, 1 that it succeeded, 2 that root could not be given
  // up. The group is changed first, since after setuid the right to do so is gone.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        fake::CollectingNotices notices;
        PortBoard board(kBase, device_, notices);
        try {
          board.BoardOpen();
        } catch (const Failure&) {
          // Any other count of notices prints nothing, so the pattern below fails to match.
          if (notices.messages.size() == 1) std::fputs(notices.messages[0].c_str(), stderr);
          _exit(0);
        }
        _exit(1);
      },
      ::testing::ExitedWithCode(0), "Permission denied.*CAP_SYS_RAWIO.*as its system service");
}

}  // namespace
}  // namespace zr806
