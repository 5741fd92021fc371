#include "backends/linux/ini_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "backends/linux/ini_text.h"
#include "backends/linux/link_walk.h"
#include "backends/linux/regular_file.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

constexpr std::size_t kMaxFileSize =
    1024 * 1024;  // far more than a hand-made file; bigger is not ours
constexpr const char* kUsingDefaults =
    "; using the defaults and leaving it as it is until it is mended or removed.";
constexpr const char* kValuesStay = "; the values set stay in effect until the program ends.";

std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Uid(uid_t uid) { return "uid " + std::to_string(uid); }

std::string ErrorText() { return std::strerror(errno); }

// What a save or a read finds at the settings file's place.
struct Snapshot {
  // Flawed: a line cannot be read; the rest is read, and the file is never written.
  enum class Kind { Absent, Usable, Flawed, Unusable } kind = Kind::Absent;
  std::string target;  // the file itself, at the end of any symbolic links
  IniText ini = IniText::Parse("");
  struct stat st {};
  std::string problem;       // Flawed, Unusable: why, for the user
  bool folderFound = false;  // the target's folder, as the walk to it found it
  dev_t folderDev = 0;
  ino_t folderIno = 0;
};

Snapshot Examine(const std::string& configHome, const std::string& app) {
  const std::string path = configHome + "/" + app + "/" + app + ".ini";
  Snapshot snap;
  const auto unusable = [&](const std::string& why) {
    snap.kind = Snapshot::Kind::Unusable;
    snap.problem = "the settings file " + path + (why.starts_with(':') ? "" : " ") + why;
    return snap;
  };
  const LinkWalk walk = WalkToFile(configHome, {app, app + ".ini"});
  if (!walk.problem.empty()) return unusable(walk.problem);
  const std::string at = walk.path;
  const int links = walk.fileLinks;
  snap.target = at;
  snap.folderFound = walk.folderFound;
  snap.folderDev = walk.folderDev;
  snap.folderIno = walk.folderIno;
  const std::string via = links ? "(a symbolic link to " + at + "): " : ": ";
  if (struct stat st{}; links && lstat(at.c_str(), &st) == 0 && st.st_uid != geteuid())
    return unusable("is a symbolic link to " + at + ", which belongs to another user (" +
                    Uid(st.st_uid) + ")");

  RegularFileRead file = ReadRegularFile(at, kMaxFileSize, /*followLinks=*/false);
  using Status = RegularFileRead::Status;
  if (file.status == Status::Missing) return snap;
  if (file.status == Status::TooBig)
    return unusable(via + "it is too big for a settings file (more than " +
                    std::to_string(kMaxFileSize) + " bytes)");
  if (file.status != Status::Read) return unusable(via + file.Why());
  if (links && file.st.st_uid != geteuid())  // replaced since the look
    return unusable("is a symbolic link to " + at + ", which belongs to another user (" +
                    Uid(file.st.st_uid) + ")");
  snap.st = file.st;
  snap.ini = IniText::Parse(std::move(file.bytes));
  snap.kind = Snapshot::Kind::Usable;
  if (const auto& error = snap.ini.error()) {
    snap.kind = Snapshot::Kind::Flawed;
    snap.problem = "the settings file " + path +
                   (links ? " (a symbolic link to " + at + ")" : std::string()) +
                   " has a line it cannot read (line " + std::to_string(error->line) + ": " +
                   error->what + "), so it is left as it is" + kValuesStay;
  }
  return snap;
}

// The nearest folder on the way to `path` that exists.
std::string NearestFolder(std::string path, struct stat& st) {
  for (;;) {
    path = Folder(path);
    if (stat(path.c_str(), &st) == 0 || path == "/" || path == ".") return path;
  }
}

void MakeFolders(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return;
  if (folder != "/" && folder != ".") MakeFolders(Folder(folder));
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    throw Failure("cannot make the folder " + folder + ": " + ErrorText());
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A lock on the folder keeps two saves (two runs of the program) from losing each
// other's edit. The kernel drops it when the process dies, however it dies. Held
// by another program: nothing without a wait, else a failure once the wait is out.
std::optional<FileDescriptor> LockFolder(const std::string& folder, const std::string& cannotWrite,
                                         SettingsStore::LockWait wait) {
  FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) throw Failure(cannotWrite + ": " + ErrorText());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw Failure(cannotWrite + ": " + ErrorText());
    if (wait == SettingsStore::LockWait::None) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline)
      throw Failure(cannotWrite + ": another program holds the lock on its folder");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fd;
}

std::string TemporaryPrefix(const std::string& target) { return "." + BaseName(target) + ".new-"; }

// Whether the folder open as `fd` is the one the walk to the file reached: a path
// can lead elsewhere by now.
bool IsFolder(int fd, const Snapshot& snap) {
  struct stat open {};
  return snap.folderFound && fstat(fd, &open) == 0 && open.st_dev == snap.folderDev &&
         open.st_ino == snap.folderIno;
}

// Under the lock no other save is under way, so a temporary file still there is
// one that a killed save left behind. `folder` is the locked folder, open.
void RemoveLeftovers(int folder, const std::string& target) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  const std::string prefix = TemporaryPrefix(target);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name.starts_with(prefix) && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlinkat(folder, name.c_str(), 0);
  }
  closedir(dir);
}

// Writes `bytes` to a new file beside `target` and renames it over `target`, both
// in `folder`, the locked folder, open.
void Replace(int folder, const Snapshot& snap, const std::string& bytes,
             const std::string& cannotWrite) {
  const std::string name = BaseName(snap.target);
  std::string temporary;
  std::mt19937 rng(std::random_device{}());
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = TemporaryPrefix(snap.target) + std::to_string(getpid()) + "-" +
                std::to_string(rng() % 1000000);
    // 0666 less the umask for a new file, as any program's new file.
    fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                0666);
    if (fd < 0 && errno != EEXIST) throw Failure(cannotWrite + ": " + ErrorText());
  }
  if (fd < 0) throw Failure(cannotWrite + ": no free name for a temporary file");
  FileDescriptor file(fd);
  const auto fail = [&] {
    const std::string why = ErrorText();
    unlinkat(folder, temporary.c_str(), 0);
    throw Failure(cannotWrite + ": " + why);
  };
  if (snap.kind == Snapshot::Kind::Usable) {
    if (fchmod(fd, snap.st.st_mode & 07777) != 0) fail();
    // Kept in its group where we may; else the file goes to ours, its mode as it was.
    if (snap.st.st_gid != getegid() && fchown(fd, static_cast<uid_t>(-1), snap.st.st_gid) != 0)
      errno = 0;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so that a power cut leaves the old or the new file.
  if (fdatasync(fd) != 0) fail();
  if (close(file.release()) != 0) fail();
  if (renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) fail();
}

}  // namespace

std::string UserConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir) + "/.config";
  return {};
}

std::string IniFileStore::Location(const std::string& app) const {
  return configHome_ + "/" + app + "/" + app + ".ini";
}

void IniFileStore::TellOnce(std::set<std::string>& told, const std::string& message) {
  if (told.insert(message).second) notices_.Tell(message);
}

std::string IniFileStore::GetSetting(const std::string& app, const std::string& section,
                                     const std::string& key, const std::string& fallback) {
  if (configHome_.empty()) {
    TellOnce(unusableTold_,
             "no settings folder (HOME and XDG_CONFIG_HOME are unset); using the defaults.");
    return fallback;
  }
  const Snapshot snap = Examine(configHome_, app);
  if (snap.kind == Snapshot::Kind::Unusable) {
    TellOnce(unusableTold_, snap.problem + kUsingDefaults);
    return fallback;
  }
  if (snap.kind == Snapshot::Kind::Flawed)
    TellOnce(unusableTold_, snap.problem);
  else
    unusableTold_.clear();
  return snap.ini.Get(section, key).value_or(fallback);
}

bool IniFileStore::SaveSetting(const std::string& app, const std::string& section,
                               const std::string& key, const std::string& value, LockWait wait) {
  if (configHome_.empty()) {
    TellOnce(unusableTold_,
             "no settings folder (HOME and XDG_CONFIG_HOME are unset); using the defaults.");
    return true;
  }
  const std::string path = Location(app);
  const std::string cannotWrite = "cannot write " + path;

  // The bytes to write, or nothing when there is nothing to write or the file is
  // to be left alone (told).
  const auto plan = [&](const Snapshot& snap) -> std::optional<std::string> {
    if (snap.kind == Snapshot::Kind::Unusable) {
      TellOnce(unusableTold_, snap.problem + kUsingDefaults);
      return std::nullopt;
    }
    if (snap.kind == Snapshot::Kind::Flawed) {
      TellOnce(unusableTold_, snap.problem);
      return std::nullopt;
    }
    std::string bytes;
    try {
      bytes = snap.ini.With(section, key, value);
    } catch (const Failure& failure) {
      throw Failure(cannotWrite + ": " + failure.what());
    }
    if (snap.kind == Snapshot::Kind::Usable) {
      if (bytes == snap.ini.bytes()) return std::nullopt;
      // Root may write anything, but a file it took over would shut its user out.
      if (snap.st.st_uid != geteuid()) {
        TellOnce(leftAloneTold_, "the settings file " + path + " belongs to another user (" +
                                     Uid(snap.st.st_uid) + "), and this program runs as " +
                                     Uid(geteuid()) + ", so it leaves the file as it is" +
                                     kValuesStay);
        return std::nullopt;
      }
      // Mode bits do not bind root: asked, not tried.
      if ((snap.st.st_mode & S_IWUSR) == 0) {
        TellOnce(leftAloneTold_, "the settings file " + path +
                                     " is read-only, so it is left as it is" + kValuesStay);
        return std::nullopt;
      }
    } else {
      struct stat st {};
      const std::string folder = NearestFolder(snap.target, st);
      const bool shared = (st.st_mode & S_ISVTX) != 0;  // like /tmp: what we make stays ours
      if (st.st_uid != geteuid() && !shared) {
        TellOnce(leftAloneTold_, "the folder " + folder + " belongs to another user (" +
                                     Uid(st.st_uid) + "), so no settings file is made in it" +
                                     kValuesStay);
        return std::nullopt;
      }
    }
    return bytes;
  };

  // A first look without touching anything: most saves at start-up change nothing.
  const Snapshot first = Examine(configHome_, app);
  if (!plan(first)) return true;

  const std::string folder = Folder(first.target);
  MakeFolders(folder);
  const std::optional<FileDescriptor> lock = LockFolder(folder, cannotWrite, wait);
  if (!lock) return false;
  if (afterLock_) afterLock_();
  const Snapshot snap =
      Examine(configHome_, app);  // again, now that no other save can be under way
  const auto bytes = plan(snap);
  if (!bytes) return true;
  // A link of the user's that changed since the first look can lead out of the
  // locked folder, where another save may be under way.
  if (!IsFolder(lock->get(), snap))
    throw Failure(cannotWrite + ": it led into another folder (" + Folder(snap.target) +
                  ") during the save");
  RemoveLeftovers(lock->get(), snap.target);
  Replace(lock->get(), snap, *bytes, cannotWrite);
  fsync(lock->get());  // the rename itself, on disk
  unusableTold_.clear();
  leftAloneTold_.clear();
  return true;
}

}  // namespace zr806
