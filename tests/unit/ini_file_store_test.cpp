/*
 * Runs IniFileStore on real files under a fresh temporary home and judges it by what is left on
 * disk and by the notices it gives. A test prepares a file, link or lock, reads and saves through
 * the store, then compares the bytes and, where it matters, the inode, mode or owner. A save can
 * be turned down in three ways: with a notice told once, with a false result when the folder's
 * lock is held, or with a Failure. Tests that give files to another user need root and otherwise
 * skip or stop early.
 */
#include "backends/linux/ini_file_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kOtherUser = 54321;  // a numeric id no one on this machine has
constexpr auto kNoWait = SettingsStore::LockWait::None;

// Mode bits bind root only without these; ours are in the permitted set, so they come back.
class WithoutFileOverride {
 public:
  WithoutFileOverride() { Change(false); }
  ~WithoutFileOverride() { Change(true); }

 private:
  // Kept apart from the constructor and destructor because ASSERT macros return from the function
  // and work only in one that returns void. The current sets are read first, since capset replaces
  // them whole.
  static void Change(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    const std::uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Masking with the permitted set keeps capset from failing with EPERM for a user who never had
    // these bits.
    if (on)
      data[0].effective |= bits & data[0].permitted;
    else
      data[0].effective &= ~bits;
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
  }
};

// A missing file gives a marker text, so it cannot pass for an empty one. Binary mode keeps line
// endings as they are.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are out before the next
  // step looks. An existing file is refilled in place and keeps its inode and mode.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct stat Lstat(const fs::path& path) {
  struct stat st {};
  // lstat describes a link itself and not its target, which the /dev/zero case relies on.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

class IniFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zr806-store-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside templ, so home_ can be set only after it.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
    dir_ = home_ / "zr806";
    file_ = dir_ / "zr806.ini";
    // Built here because the home path is known only now. dir_ is not created: the first save has
    // to make it.
    store_.emplace(notices_, home_.string());
  }
  void TearDown() override {
    // A test may leave the folder at 0555, and a user other than root could not empty it then.
    // With no folder there, the chmod fails and changes nothing.
    chmod(dir_.c_str(), 0755);
    fs::remove_all(home_);
  }
  std::string Get(const char* key, const char* fallback = "<absent>") {
    return store_->GetSetting("zr806", "Startup", key, fallback);
  }
  void Save(const char* key, const std::string& value) {
    // True does not prove a write: a save refused with a notice returns true as well. False means
    // that the lock was held and the save is to be tried again.
    ASSERT_TRUE(store_->SaveSetting("zr806", "Startup", key, value, kNoWait));
  }
  // Exactly one notice, naming the file and saying `what`.
  void ExpectToldOnce(const std::string& what) {
    ASSERT_EQ(notices_.messages.size(), 1u);
    EXPECT_NE(notices_.messages[0].find(file_.string()), std::string::npos) << notices_.messages[0];
    EXPECT_NE(notices_.messages[0].find(what), std::string::npos) << notices_.messages[0];
  }
  bool Root() const { return geteuid() == 0; }

  fs::path home_, dir_, file_;
  fake::CollectingNotices notices_;
  std::optional<IniFileStore> store_;
};

TEST_F(IniFileStoreTest, KeepsValuesInTheStartupSectionOfThePerUserFile) {
  EXPECT_EQ(store_->Location("zr806"), file_.string());
  EXPECT_EQ(Get("UpdatePeriod", "60"), "60");
  // Saving a value equal to the fallback still writes it, as the key is not yet in the file.
  Save("UpdatePeriod", "60");
  Save("Offset", "-12.5");
  EXPECT_EQ(ReadAll(file_), "[Startup]\nUpdatePeriod=60\nOffset=-12.5\n");

  IniFileStore nextRun(notices_, home_.string());
  EXPECT_EQ(nextRun.GetSetting("zr806", "Startup", "UpdatePeriod", "1"), "60");
  EXPECT_EQ(nextRun.GetSetting("zr806", "Startup", "Offset", "0"), "-12.5");
  EXPECT_EQ(nextRun.GetSetting("zr806", "Other", "Offset", "absent"), "absent");
  EXPECT_TRUE(notices_.messages.empty());
}

TEST_F(IniFileStoreTest, HandEditedFileKeepsEveryOtherByteAndAnUnchangedValueIsNotWritten) {
  const std::string before =
      "; my settings\r\n[Startup]\r\nUpdatePeriod = 60 ; every minute\r\nOffset=\"12\"\r\n\r\n"
      "[Other]\r\npath=C:\\dir\\x\r\nkey with space=a%20b\r\n";
  WriteAll(file_, before);
  chmod(file_.c_str(), 0640);
  EXPECT_EQ(Get("UpdatePeriod"), "60");
  EXPECT_EQ(Get("Offset"), "12");

  const ino_t inode = Lstat(file_).st_ino;
  // The parsed values are compared: the commented 60 reads as 60 and the quoted 12 as 12, so
  // neither save has anything to write.
  Save("Offset", "12");
  Save("UpdatePeriod", "60");
  EXPECT_EQ(Lstat(file_).st_ino, inode) << "rewritten though nothing changed";

  Save("Offset", "-3");
  EXPECT_EQ(ReadAll(file_),
            "; my settings\r\n[Startup]\r\nUpdatePeriod = 60 ; every minute\r\nOffset=-3\r\n\r\n"
            "[Other]\r\npath=C:\\dir\\x\r\nkey with space=a%20b\r\n");
  EXPECT_EQ(Lstat(file_).st_mode & 07777, 0640u);
  EXPECT_TRUE(notices_.messages.empty());
  // A single entry in the folder means that no temporary or lock file was left beside the
  // settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Nothing but a small regular file is read, and none of these is ever written:
// the defaults, told once, the file left as it was.
TEST_F(IniFileStoreTest, UnusableFileReadsAsTheDefaultsIsToldOnceAndIsLeftAlone) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* told;
  } cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "a FIFO"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"huge",
       [](const fs::path& p) {
         WriteAll(p, "[Startup]\nUpdatePeriod=5\n");
         // The file keeps a valid start, so reading just its head would give 5 instead of the
         // default 60.
         fs::resize_file(p, 100 * 1024 * 1024);
       },
       "too big"},
      // Root owns the device: followed, and refused as a device (others: as root's).
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       geteuid() == 0 ? "it is a device" : "belongs to another user (uid 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(dir_);
    c.make(file_);
    const struct stat before = Lstat(file_);
    // A fault is told once per store, so each case gets a store and a collector of its own.
    fake::CollectingNotices notices;
    IniFileStore store(notices, home_.string());
    EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), "60");
    EXPECT_EQ(store.GetSetting("zr806", "Startup", "Offset", "0"), "0");
    store.SaveSetting("zr806", "Startup", "UpdatePeriod", "7", kNoWait);
    store.SaveSetting("zr806", "Startup", "Offset", "0", kNoWait);
    ASSERT_EQ(notices.messages.size(), 1u);
    EXPECT_NE(notices.messages[0].find(file_.string()), std::string::npos) << notices.messages[0];
    EXPECT_NE(notices.messages[0].find(c.told), std::string::npos) << notices.messages[0];
    const struct stat after = Lstat(file_);
    // A new inode would show a replacement, a new modification time a write in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    fs::remove_all(dir_);
  }
}

// One stray line does not cost the user the values that can be read; the file is
// theirs to mend, so it is not written.
TEST_F(IniFileStoreTest, AFileWithALineItCannotReadIsReadForTheRestAndNeverWritten) {
  const std::string before = "; mine\n[Startup] ; the panel\nUpdatePeriod=60\nstray\nOffset=-3\n";
  WriteAll(file_, before);
  const struct stat was = Lstat(file_);
  EXPECT_EQ(Get("UpdatePeriod", "1"), "60");
  EXPECT_EQ(Get("Offset", "0"), "-3");
  Save("UpdatePeriod", "60");
  Save("UpdatePeriod", "5");
  Save("Offset", "0");
  ExpectToldOnce("has a line it cannot read (line 4: expected \"key=value\"");
  EXPECT_NE(notices_.messages[0].find("left as it is"), std::string::npos) << notices_.messages[0];
  // The readable values were used, so the notice must not say that defaults are in force.
  EXPECT_EQ(notices_.messages[0].find("default"), std::string::npos) << notices_.messages[0];
  EXPECT_EQ(ReadAll(file_), before);
  EXPECT_EQ(Lstat(file_).st_ino, was.st_ino);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(IniFileStoreTest, AMendedFileReadsAgainAndALaterFaultIsToldAgain) {
  WriteAll(file_, "[Startup\n");
  EXPECT_EQ(Get("UpdatePeriod", "60"), "60");
  WriteAll(file_, "[Startup]\nUpdatePeriod=5\n");
  EXPECT_EQ(Get("UpdatePeriod", "60"), "5");
  WriteAll(file_, "[Startup]\nUpdatePeriod\n");
  EXPECT_EQ(Get("UpdatePeriod", "60"), "60");
  // Two faults, two notices: the good read in between ends the first fault, so the next one is
  // news again.
  EXPECT_EQ(notices_.messages.size(), 2u);
}

TEST_F(IniFileStoreTest, ReadOnlyFileIsNeverWrittenAndToldOnce) {
  const std::string before = "[Startup]\nUpdatePeriod=30\n";
  WriteAll(file_, before);
  // Mode 0444 stops neither root nor a replacement by rename, so the store has to look at the mode
  // bits itself.
  chmod(file_.c_str(), 0444);
  EXPECT_EQ(Get("UpdatePeriod"), "30");
  Save("UpdatePeriod", "30");  // the same: nothing to refuse
  EXPECT_TRUE(notices_.messages.empty());
  Save("UpdatePeriod", "1");
  Save("Offset", "5");
  ExpectToldOnce("is read-only");
  EXPECT_EQ(ReadAll(file_), before);
  EXPECT_EQ(Lstat(file_).st_mode & 07777, 0444u);
}

// Root over a user's file: the user's values are read, and the file stays theirs.
TEST_F(IniFileStoreTest, AnotherUsersFileIsReadButNeverWritten) {
  if (!Root()) GTEST_SKIP() << "needs root to give a file away";
  const std::string before = "[Startup]\nUpdatePeriod=30\n";
  WriteAll(file_, before);
  ASSERT_EQ(chown(file_.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(Get("UpdatePeriod"), "30");
  Save("UpdatePeriod", "1");
  Save("Offset", "0");
  ExpectToldOnce("belongs to another user (uid 54321)");
  EXPECT_EQ(ReadAll(file_), before);
  EXPECT_EQ(Lstat(file_).st_uid, kOtherUser);

  // No file yet, in another user's folder: none is made there.
  fs::remove(file_);
  ASSERT_EQ(chown(dir_.c_str(), kOtherUser, kOtherUser), 0);
  // A new store and collector, so that the notice already given about the file does not mix with
  // the one about the folder.
  fake::CollectingNotices notices;
  IniFileStore store(notices, home_.string());
  store.SaveSetting("zr806", "Startup", "UpdatePeriod", "60", kNoWait);
  ASSERT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(notices.messages[0].find("the folder " + dir_.string()), std::string::npos)
      << notices.messages[0];
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(IniFileStoreTest, ASymbolicLinkIsFollowedOnlyWhenItAndItsTargetAreOurs) {
  const fs::path target = home_ / "dotfiles" / "zr806.ini";
  const std::string before = "# kept\n[Startup]\nUpdatePeriod=30\n";
  WriteAll(target, before);
  fs::create_directories(dir_);
  // A relative target is resolved from the link's own folder, dir_, which gives
  // home_/dotfiles/zr806.ini.
  fs::create_symlink("../dotfiles/zr806.ini", file_);
  EXPECT_EQ(Get("UpdatePeriod"), "30");
  Save("UpdatePeriod", "5");
  // The save must land in the target; replacing the path itself would turn the link into a plain
  // file.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadAll(target), "# kept\n[Startup]\nUpdatePeriod=5\n");
  EXPECT_TRUE(notices_.messages.empty());
  if (!Root()) return;

  WriteAll(target, before);
  for (const bool linkIsTheirs : {true, false}) {
    SCOPED_TRACE(linkIsTheirs ? "their link" : "their target");
    // In turn, the link or its target goes to the other user while root keeps the rest; lchown
    // changes the link itself. Unlike a plain file of another user, this one is not even read: the
    // store answers 60, the fallback, and not the 30 in the file.
    ASSERT_EQ(lchown(file_.c_str(), linkIsTheirs ? kOtherUser : 0, 0), 0);
    ASSERT_EQ(chown(target.c_str(), linkIsTheirs ? 0 : kOtherUser, 0), 0);
    fake::CollectingNotices notices;
    IniFileStore store(notices, home_.string());
    EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), "60");
    store.SaveSetting("zr806", "Startup", "UpdatePeriod", "1", kNoWait);
    ASSERT_EQ(notices.messages.size(), 1u);
    EXPECT_NE(notices.messages[0].find("belongs to another user (uid 54321)"), std::string::npos)
        << notices.messages[0];
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(ReadAll(target), before);
  }
}

// From the config folder down, a link is followed only when it is this user's or
// root's: a run as root must not be led by a user's link into a folder of root's.
// Above the config folder (a home that is a link) links are the system's.
TEST_F(IniFileStoreTest, AFolderLinkIsFollowedOnlyWhenItsOwnerIsThisUserOrRoot) {
  if (!Root()) GTEST_SKIP() << "needs root to give a link away";
  const fs::path real = home_ / "real", above = home_ / "above";
  const std::string before = "[Startup]\nUpdatePeriod=30\n";
  WriteAll(real / "zr806" / "zr806.ini", before);
  fs::create_symlink(home_, above);
  ASSERT_EQ(lchown(above.c_str(), kOtherUser, kOtherUser), 0);
  // In the second row the path runs through above, another user's link back to home_, and then
  // meets the link made at home_/config. The upper link must not be refused, and the notice must
  // name the lower one as above/config, the way the path spells it.
  const struct {
    const char* what;
    fs::path configHome, link, named;  // named: the link as the path names it
  } cases[] = {
      {"the app's folder", home_, dir_, dir_},
      {"the config folder", above / "config", home_ / "config", above / "config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_symlink(c.link == dir_ ? real / "zr806" : real, c.link);
    const fs::path file = c.configHome / "zr806" / "zr806.ini";
    for (const uid_t owner : {geteuid(), kOtherUser}) {
      SCOPED_TRACE(owner);
      // The round with our own link saved 5, so the text is put back before the other owner's
      // turn.
      WriteAll(real / "zr806" / "zr806.ini", before);
      ASSERT_EQ(lchown(c.link.c_str(), owner, owner), 0);
      fake::CollectingNotices notices;
      IniFileStore store(notices, c.configHome.string());
      const bool followed = owner == geteuid();
      EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "60"), followed ? "30" : "60");
      store.SaveSetting("zr806", "Startup", "UpdatePeriod", "5", kNoWait);
      EXPECT_EQ(ReadAll(real / "zr806" / "zr806.ini"),
                followed ? "[Startup]\nUpdatePeriod=5\n" : before);
      if (followed) {
        EXPECT_TRUE(notices.messages.empty());
        continue;
      }
      ASSERT_EQ(notices.messages.size(), 1u);
      EXPECT_NE(
          notices.messages[0].find("the settings file " + file.string() +
                                   " is reached through the symbolic link " + c.named.string() +
                                   ", which belongs to another user (uid 54321)"),
          std::string::npos)
          << notices.messages[0];
    }
    // This removes the link and not its target, so the real folder is still there for the next
    // case.
    fs::remove(c.link);
  }
}

// The lock is on the folder of the first look; a link that leads elsewhere by the
// second must not be written through, outside the lock.
TEST_F(IniFileStoreTest, ALinkThatLeadsIntoAnotherFolderDuringTheSaveIsNotWrittenThrough) {
  const fs::path a = home_ / "a" / "zr806.ini", b = home_ / "b" / "zr806.ini";
  WriteAll(a, "[Startup]\nUpdatePeriod=30\n");
  WriteAll(b, "[Startup]\nUpdatePeriod=40\n");
  fs::create_directories(dir_);
  fs::create_symlink(a, file_);
  // The hook runs once the lock is held, here on the folder of a, and swings the link to b before
  // the store looks again.
  store_->SetAfterLockForTesting([&] {
    fs::remove(file_);
    fs::create_symlink(b, file_);
  });
  try {
    Save("UpdatePeriod", "5");
    ADD_FAILURE() << "no Failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find(file_.string()), std::string::npos)
        << failure.what();
  }
  EXPECT_EQ(ReadAll(a), "[Startup]\nUpdatePeriod=30\n");
  EXPECT_EQ(ReadAll(b), "[Startup]\nUpdatePeriod=40\n");
  for (const fs::path& folder : {a.parent_path(), b.parent_path()})
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A link to another file in the same folder is that folder's, locked: written.
  const fs::path c = home_ / "a" / "other.ini";
  WriteAll(c, "[Startup]\nUpdatePeriod=50\n");
  store_->SetAfterLockForTesting([&] {
    fs::remove(file_);
    // The extra "." spells the same folder differently, so comparing folders as text would refuse
    // this save.
    fs::create_symlink(home_ / "a" / "." / "other.ini", file_);
  });
  // The first half left the link at b. It must lead to a when the save starts, so that the lock is
  // on that folder.
  fs::remove(file_);
  fs::create_symlink(a, file_);
  Save("UpdatePeriod", "5");
  EXPECT_EQ(ReadAll(a), "[Startup]\nUpdatePeriod=30\n");
  EXPECT_EQ(ReadAll(c), "[Startup]\nUpdatePeriod=5\n");
}

// Another program holding the folder's lock (`flock ~/.config/zr806 sleep 12`):
// a save that may not wait stores nothing and says so at once, to be tried again;
// one that may wait (at shutdown) gives up after a bounded wait, naming the lock.
TEST_F(IniFileStoreTest, AFolderLockHeldByAnotherProgramIsNotWaitedFor) {
  Save("UpdatePeriod", "60");
  // Two pipes keep the processes in step: a byte on held says the lock is taken, and closing
  // release tells the child to end.
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    char byte = 0;
    // _exit ends the forked copy without running the exit handlers it inherited from the test
    // program.
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(held[1], &byte, 1) != 1) _exit(1);
    // The child must drop its own write end, or its read would never see end of file when the
    // parent closes the other.
    close(release[1]);
    (void)!read(release[0], &byte, 1);  // until the test lets go
    _exit(0);
  }
  // With this end closed, a child that dies early makes the read below return 0 instead of
  // blocking.
  close(held[1]);
  close(release[0]);
  char byte;
  ASSERT_EQ(read(held[0], &byte, 1), 1);

  EXPECT_FALSE(store_->SaveSetting("zr806", "Startup", "UpdatePeriod", "5", kNoWait));
  EXPECT_EQ(ReadAll(file_), "[Startup]\nUpdatePeriod=60\n");
  EXPECT_EQ(Get("UpdatePeriod"), "60");
  try {
    store_->SaveSetting("zr806", "Startup", "UpdatePeriod", "5", SettingsStore::LockWait::Bounded);
    ADD_FAILURE() << "no Failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("another program holds the lock on its folder"),
              std::string::npos)
        << failure.what();
  }
  EXPECT_EQ(ReadAll(file_), "[Startup]\nUpdatePeriod=60\n");

  // End of file wakes the child, and its exit releases the lock. Waiting for that exit keeps the
  // last save from racing with the release.
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  close(held[0]);
  EXPECT_TRUE(store_->SaveSetting("zr806", "Startup", "UpdatePeriod", "5", kNoWait));
  EXPECT_EQ(ReadAll(file_), "[Startup]\nUpdatePeriod=5\n");
  EXPECT_TRUE(notices_.messages.empty());
}

TEST_F(IniFileStoreTest, UnwritableFolderFailsTheSaveAndKeepsTheFile) {
  Save("UpdatePeriod", "60");
  const std::string before = ReadAll(file_);
  chmod(dir_.c_str(), 0555);
  {
    // With the override gone, the 0555 folder refuses new entries to root as well.
    WithoutFileOverride asUser;
    try {
      Save("UpdatePeriod", "5");
      ADD_FAILURE() << "no Failure";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(file_.string()), std::string::npos)
          << failure.what();
    }
    // The folder can still be searched, so the store must answer from the file and not with the
    // value it failed to save.
    EXPECT_EQ(Get("UpdatePeriod"), "60");
  }
  EXPECT_EQ(ReadAll(file_), before);

  // The refused value must not come back with the next write that works.
  chmod(dir_.c_str(), 0755);
  Save("Offset", "3");
  EXPECT_EQ(Get("UpdatePeriod"), "60");
  EXPECT_EQ(Get("Offset"), "3");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zr806
