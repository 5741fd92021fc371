// kill -9 at random moments while the settings are being stored, over and over:
// the file must always parse and hold the value before or after the write that
// was under way, and nothing else stored may be lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include "platform/console/stderr_notices.h"
#include "platform/qt/core/qsettings_store.h"

namespace zr806 {
namespace {

constexpr const char* kWriterFd = "ZR806_STORE_WRITER_FD";

// The writer: this test program started again with kWriterFd set. It stores
// UpdatePeriod = n, n + 1, ... as fast as it can, and reports each n once stored.
[[noreturn]] void RunWriter(int fd) {
  StderrNotices notices;
  QSettingsStore store(notices);
  std::int64_t n = std::atoll(store.GetSetting("zr806", "Startup", "UpdatePeriod", "0").c_str());
  for (;;) {
    ++n;
    store.SaveSetting("zr806", "Startup", "UpdatePeriod", std::to_string(n));
    if (write(fd, &n, sizeof n) != sizeof n) _exit(3);
  }
}

// Before main, so that the writer never starts the tests.
const bool kIsWriter = [] {
  const char* fd = std::getenv(kWriterFd);
  if (fd) RunWriter(std::atoi(fd));
  return false;
}();

struct Found {
  bool parsed = false;
  std::string period, offset;
};

Found ReadFile(const QString& path) {
  QSettings file(path, QSettings::IniFormat);
  file.allKeys();
  return {file.status() == QSettings::NoError,
          file.value("Startup/UpdatePeriod").toString().toStdString(),
          file.value("Startup/Offset").toString().toStdString()};
}

TEST(ReliabilityStoreCrash, KilledWhileStoringLeavesTheOldOrTheNewValue) {
  ASSERT_FALSE(kIsWriter);
  QTemporaryDir home;
  const QString path = home.path() + "/zr806/zr806.ini";
  QDir().mkpath(home.path() + "/zr806");
  {
    QSettings seed(path, QSettings::IniFormat);
    seed.setValue("Startup/Offset", "17");
    seed.setValue("Startup/UpdatePeriod", "0");
  }

  std::mt19937 rng(806);
  std::int64_t stored = 0;  // what the file holds between kills
  int kills = 0, midWrite = 0, emptyLocks = 0;
  const auto started = std::chrono::steady_clock::now();
  for (; kills < 200; ++kills) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = dup(pipeFds[1]);  // without O_CLOEXEC: it survives the exec
      setenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()).constData(), 1);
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
    // Killed between creating the lock file and writing its owner into it: QLockFile
    // takes such a lock for live until it is 30 s old, and every save until then
    // fails. Age it at once rather than wait.
    const QString lock = path + ".lock";
    if (QFileInfo(lock).exists() && QFileInfo(lock).size() == 0) {
      ++emptyLocks;
      const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(lock).constData(), old, 0), 0);
    }

    const Found found = ReadFile(path);
    ASSERT_TRUE(found.parsed) << "after kill " << kills;
    const std::int64_t value = std::atoll(found.period.c_str());
    ASSERT_TRUE(value == acked || value == acked + 1)
        << "kill " << kills << ": file holds " << found.period << ", last stored " << acked;
    ASSERT_EQ(found.offset, "17") << "kill " << kills;
    midWrite += value == acked + 1;
    stored = value;
  }
  // The kills must have landed all over the write, not only between writes.
  EXPECT_GT(stored, 200);
  const QStringList left =
      QDir(home.path() + "/zr806").entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  RecordProperty("kills", kills);
  RecordProperty("files_left", static_cast<int>(left.size()));
  RecordProperty("empty_locks", emptyLocks);
  std::printf(
      "%d kills in %.1f s: %d with the new value in place but not yet reported, %d "
      "leaving an empty lock file; %lld files left beside the settings file\n",
      kills, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
      midWrite, emptyLocks, static_cast<long long>(left.size()) - 1);
}

}  // namespace
}  // namespace zr806
