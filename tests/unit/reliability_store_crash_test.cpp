// kill -9 at random moments while the settings are being stored, over and over:
// the file must always parse and hold the value before or after the write that
// was under way, and nothing else in it may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "backends/console/stderr_notices.h"
#include "backends/linux/ini_file_store.h"
#include "backends/linux/ini_text.h"

namespace zr806 {
namespace {

namespace fs = std::filesystem;
constexpr const char* kWriterFd = "ZR806_STORE_WRITER_FD";
constexpr const char* kWriterHome = "ZR806_STORE_WRITER_HOME";

// The writer: this test program started again with kWriterFd set. It stores
// UpdatePeriod = n, n + 1, ... as fast as it can, and reports each n once stored.
[[noreturn]] void RunWriter(int fd) {
  StderrNotices notices;
  IniFileStore store(notices, std::getenv(kWriterHome));
  std::int64_t n = std::atoll(store.GetSetting("zr806", "Startup", "UpdatePeriod", "0").c_str());
  for (;;) {
    ++n;
    store.SaveSetting("zr806", "Startup", "UpdatePeriod", std::to_string(n),
                      SettingsStore::LockWait::Bounded);
    if (write(fd, &n, sizeof n) != sizeof n) _exit(3);
  }
}

// Before main, so that the writer never starts the tests.
const bool kIsWriter = [] {
  const char* fd = std::getenv(kWriterFd);
  if (fd) RunWriter(std::atoi(fd));
  return false;
}();

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file as the writer must leave it, but for the value.
std::string Expected(std::int64_t period) {
  return "; kept as it is\r\n[Startup]\r\nOffset = 17\r\nUpdatePeriod = " + std::to_string(period) +
         "\r\n\r\n[Other]\r\npath=C:\\dir\\x\r\n";
}

TEST(ReliabilityStoreCrash, KilledWhileStoringLeavesTheOldOrTheNewValue) {
  ASSERT_FALSE(kIsWriter);
  std::string templ = (fs::temp_directory_path() / "zr806-crash-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path home = templ, path = home / "zr806" / "zr806.ini";
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << Expected(0);

  std::mt19937 rng(806);
  std::int64_t stored = 0;  // what the file holds between kills
  int kills = 0, midWrite = 0;
  const auto started = std::chrono::steady_clock::now();
  for (; kills < 200; ++kills) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = dup(pipeFds[1]);  // without O_CLOEXEC: it survives the exec
      setenv(kWriterHome, home.c_str(), 1);
      setenv(kWriterFd, std::to_string(fd).c_str(), 1);
      execl("/proc/self/exe", "store-writer", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(pipeFds[1]);

    // A few writes in, then anywhere within the next one or two.
    std::int64_t acked = stored, n = 0;
    const int writesFirst = std::uniform_int_distribution<>(0, 3)(rng);
    for (int i = 0; i < writesFirst && read(pipeFds[0], &n, sizeof n) == sizeof n; ++i) acked = n;
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<>(0, 2000)(rng)));
    kill(pid, SIGKILL);
    while (read(pipeFds[0], &n, sizeof n) == sizeof n) acked = n;
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself, status " << status;

    const std::string text = ReadAll(path);
    const IniText ini = IniText::Parse(text);
    ASSERT_FALSE(ini.error()) << "after kill " << kills;
    const std::int64_t value = std::atoll(ini.Get("Startup", "UpdatePeriod").value_or("").c_str());
    ASSERT_TRUE(value == acked || value == acked + 1)
        << "kill " << kills << ": file holds " << value << ", last stored " << acked;
    ASSERT_EQ(text, Expected(value)) << "kill " << kills;
    midWrite += value == acked + 1;
    stored = value;
  }
  // The kills must have landed all over the write, not only between writes.
  EXPECT_GT(stored, 200);
  int left = 0;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) left += entry.path() != path;
  EXPECT_LE(left, 1) << "a killed save's temporary file is removed by the next save";
  RecordProperty("kills", kills);
  RecordProperty("files_left", left);
  std::printf(
      "%d kills in %.1f s: %d with the new value in place but not yet reported; %d files left "
      "beside the settings file\n",
      kills, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
      midWrite, left);
  fs::remove_all(home);
}

}  // namespace
}  // namespace zr806
