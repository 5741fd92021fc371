/*
 * Checks that settings survive in a per-user INI file exactly as written, and that a file or
 * folder that cannot be used leads to defaults, a notice or a Failure but never to lost contents.
 * The fixture points QSettings at a temporary directory, empties it around each test and reads the
 * file's raw text to compare with what the store reports. Permission faults are made with chmod,
 * and the store calls that must meet them run inside a WithoutFileOverride scope so that they also
 * bind root. A second store object plays the part of a later run of the program.
 */
#include "platform/qt/core/qsettings_store.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

// QSettings takes XDG_CONFIG_HOME once per process, so every test shares one
// directory and starts from an empty one.
QString ConfigHome() {
  static QTemporaryDir dir;
  // A static, so the variable is set on the first call only; that call must come before the first
  // use of QSettings, and SetUp sees to it.
  static const bool set =
      setenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()).constData(), 1) == 0;
  EXPECT_TRUE(set);
  return dir.path();
}

// Mode bits only bind root without these; ours are in the permitted set, so they come back.
class WithoutFileOverride {
 public:
  WithoutFileOverride() { Change(false); }
  ~WithoutFileOverride() { Change(true); }

 private:
  // Reads the current capability sets first and writes them back with only two effective bits
  // altered. The permitted set stays as it is, which is what allows the bits to be raised again;
  // for a user who never had them, nothing is raised.
  static void Change(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    const std::uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
      data[0].effective |= bits & data[0].permitted;
    else
      data[0].effective &= ~bits;
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
  }
};

// Also gives "<missing>" for a file that exists but cannot be opened, so modes must be put back
// before comparing contents.
std::string ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QFile::ReadOnly)) return "<missing>";
  return file.readAll().toStdString();
}

void WriteAll(const QString& path, const std::string& text) {
  // SetUp removes the whole folder, so it may not exist yet.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QFile::WriteOnly | QFile::Truncate));
  file.write(text.data(), static_cast<qint64>(text.size()));
}

class QSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the check below, because File() is built from it.
    dir_ = ConfigHome() + "/zr806";
    // Should some earlier test have fixed QSettings' paths, stop before touching a real file.
    ASSERT_EQ(QSettings(QSettings::IniFormat, QSettings::UserScope, "zr806", "zr806").fileName(),
              File());
    QDir(dir_).removeRecursively();
  }
  void TearDown() override {
    // A test may leave the folder read-only, and its entries could not be deleted then.
    chmod(QFile::encodeName(dir_).constData(), 0755);
    QDir(dir_).removeRecursively();
  }
  std::string Get(const char* key, const char* fallback = "<absent>") {
    return store_.GetSetting("zr806", "Startup", key, fallback);
  }
  void Save(const char* key, const std::string& value) {
    store_.SaveSetting("zr806", "Startup", key, value);
  }
  QString File() const { return dir_ + "/zr806.ini"; }

  QString dir_;
  fake::CollectingNotices notices_;
  // Declared after notices_, which it takes and which must therefore be constructed first.
  QSettingsStore store_{notices_};
};

TEST_F(QSettingsStoreTest, KeepsValuesInTheStartupSectionOfThePerUserFile) {
  // There is no file yet: the caller's default comes back and, as checked at the end, no notice is
  // given.
  EXPECT_EQ(Get("UpdatePeriod", "60"), "60");
  Save("UpdatePeriod", "60");
  Save("Offset", "-12.5");
  // The keys stand in alphabetical order, not in the order they were saved.
  EXPECT_EQ(ReadAll(File()), "[Startup]\nOffset=-12.5\nUpdatePeriod=60\n");

  fake::CollectingNotices otherNotices;
  QSettingsStore nextRun(otherNotices);
  EXPECT_EQ(nextRun.GetSetting("zr806", "Startup", "UpdatePeriod", "1"), "60");
  EXPECT_EQ(nextRun.GetSetting("zr806", "Startup", "Offset", "0"), "-12.5");
  EXPECT_EQ(nextRun.GetSetting("zr806", "Other", "Offset", "absent"), "absent");
  EXPECT_TRUE(notices_.messages.empty());
  EXPECT_TRUE(otherNotices.messages.empty());
}

TEST_F(QSettingsStoreTest, ReadsBackExactlyTheTextWritten) {
  // Texts that INI syntax or QSettings could take for something else: blanks at the ends, commas,
  // quotes, comment signs, backslashes, a section header, an empty value and non-ASCII bytes.
  const std::string texts[] = {"0",    " 0", "25.5", " -250",  "1e5",       "&H1F",    "true",
                               "",     "-",  "a,b",  "1, 2",   "tail ",     "@x",      "x;y",
                               "q\"z", "=",  "#c",   "back\\", "[Startup]", "\xc3\xbc"};
  int n = 0;
  for (const std::string& text : texts) Save(("K" + std::to_string(n++)).c_str(), text);
  // A fresh store, so the values come through the file and not from anything the first one
  // remembers.
  QSettingsStore nextRun(notices_);
  n = 0;
  for (const std::string& text : texts)
    EXPECT_EQ(nextRun.GetSetting("zr806", "Startup", "K" + std::to_string(n++), "<absent>"), text);
}

TEST_F(QSettingsStoreTest, HandWrittenListReadsAsItsText) {
  // QSettings reads an unquoted comma as a list separator, so the parts have to be joined again to
  // give the text "1,5".
  WriteAll(File(), "[Startup]\nOffset=1,5\n");
  EXPECT_EQ(Get("Offset"), "1,5");
}

TEST_F(QSettingsStoreTest, UnusableFileReadsAsEmptyWithOneNoticeAndIsLeftAlone) {
  struct Case {
    const char* what;
    std::string contents;
    mode_t mode;
  };
  const Case cases[] = {
      {"malformed", "[Startup\nUpdatePeriod=5\n", 0644},
      {"unreadable", "[Startup]\nUpdatePeriod=5\n", 0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::CollectingNotices notices;
    QSettingsStore store(notices);
    WriteAll(File(), c.contents);
    // Set after writing, since mode 0000 would keep the file from being filled.
    chmod(QFile::encodeName(File()).constData(), c.mode);
    {
      WithoutFileOverride asUser;
      EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), "60");
      EXPECT_EQ(store.GetSetting("zr806", "Startup", "Offset", "0"), "0");
      // A save that went ahead would replace contents the store could not read, so it has to
      // throw.
      EXPECT_THROW(store.SaveSetting("zr806", "Startup", "UpdatePeriod", "7"), Failure);
      EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), "60");
    }
    // Three reads and a refused save met the same fault, and only one notice came of it.
    ASSERT_EQ(notices.messages.size(), 1u);
    EXPECT_NE(notices.messages[0].find(File().toStdString()), std::string::npos)
        << notices.messages[0];
    chmod(QFile::encodeName(File()).constData(), 0644);
    EXPECT_EQ(ReadAll(File()), c.contents);
  }

  // Mended, it reads again, and a later fault is told again.
  fake::CollectingNotices notices;
  QSettingsStore store(notices);
  // One store through three states: the broken header gives the first notice, the good file reads
  // as 5, and the line without an equals sign gives the second, two in all.
  WriteAll(File(), "[Startup\n");
  EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), "60");
  WriteAll(File(), "[Startup]\nUpdatePeriod=5\n");
  EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), "5");
  WriteAll(File(), "[Startup]\nUpdatePeriod\n");
  EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), "60");
  EXPECT_EQ(notices.messages.size(), 2u);
}

// The start-up stores what it read, so reading the defaults in place of the
// stored values would overwrite them.
TEST_F(QSettingsStoreTest, NoRoomForAWorkingCopyInTheTemporaryFolderStillReadsTheFile) {
  Save("UpdatePeriod", "5");
  QTemporaryDir full;
  chmod(QFile::encodeName(full.path()).constData(), 0555);
  const char* savedTmp = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; savedTmp itself is used
  // afterwards only to tell whether the variable was set.
  const std::string restoreTmp = savedTmp ? savedTmp : "";
  setenv("TMPDIR", QFile::encodeName(full.path()).constData(), 1);
  {
    WithoutFileOverride asUser;
    EXPECT_EQ(Get("UpdatePeriod", "60"), "5");
    EXPECT_TRUE(notices_.messages.empty());

    // No room beside the file either: the defaults, but not silently.
    chmod(QFile::encodeName(dir_).constData(), 0555);
    EXPECT_EQ(Get("UpdatePeriod", "60"), "60");
  }
  if (savedTmp)
    setenv("TMPDIR", restoreTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  // Makes the folder writable again before its QTemporaryDir removes it.
  chmod(QFile::encodeName(full.path()).constData(), 0755);
  ASSERT_EQ(notices_.messages.size(), 1u);
  EXPECT_NE(notices_.messages[0].find(File().toStdString()), std::string::npos)
      << notices_.messages[0];
  EXPECT_EQ(ReadAll(File()), "[Startup]\nUpdatePeriod=5\n");
}

TEST_F(QSettingsStoreTest, UnwritableFolderFailsTheSaveAndKeepsTheFile) {
  Save("UpdatePeriod", "60");
  const std::string before = ReadAll(File());
  // The file itself stays writable; it is the folder that no longer lets new files be made or
  // replaced in it.
  chmod(QFile::encodeName(dir_).constData(), 0555);
  {
    WithoutFileOverride asUser;
    try {
      Save("UpdatePeriod", "5");
      ADD_FAILURE() << "no Failure";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(File().toStdString()), std::string::npos)
          << failure.what();
    }
    // The store that failed to save must report the old value, not the one it was refused.
    EXPECT_EQ(Get("UpdatePeriod"), "60");
  }
  EXPECT_EQ(ReadAll(File()), before);
  EXPECT_FALSE(QFile::exists(File() + ".lock"));

  // The refused value must not come back with the next write that works.
  chmod(QFile::encodeName(dir_).constData(), 0755);
  // QSettings can hold on to an unsaved change and write it at the next sync, so a successful save
  // of another key is what would bring the 5 back.
  Save("Offset", "3");
  EXPECT_EQ(Get("UpdatePeriod"), "60");
  EXPECT_EQ(Get("Offset"), "3");
}

}  // namespace
}  // namespace zr806
