/*
 * Resolves a file's path one name at a time, holding a descriptor on the folder reached so far, so
 * that each name is looked up relative to that folder. Names still to be walked wait in a queue; a
 * symbolic link that passes the owner and count checks is replaced at the front of the queue by
 * the names in its target. The walk ends at the file, at the first missing name, or at a problem,
 * which comes back as text.
 */
#include "backends/linux/link_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

namespace zr806 {
namespace {

// Eight links are followed at the file's own place and 32 in all, so links that form a loop cannot
// keep the walk going.
constexpr int kMaxFileLinks = 8;
constexpr int kMaxLinks = 32;

// Empty pieces are dropped: "/a//b/" gives "a" and "b", and "/" gives no names.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path.empty() ? "/" : path;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  // Swaps, so the descriptor held before is closed when `other` goes out of scope.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Step {
  std::string name;
  bool isFile;
};

}  // namespace

LinkWalk WalkToFile(const std::string& configFolder, const std::vector<std::string>& below) {
  LinkWalk walk;
  std::vector<std::string> at = Names(configFolder);
  std::deque<Step> steps;
  // The config folder's own name is walked as a step, so a link there is checked too:
  // "/home/u/.config" starts in "/home/u" with ".config" first in the queue.
  if (!at.empty() && configFolder.starts_with('/')) {
    steps.push_back({at.back(), below.empty()});
    at.pop_back();
  }
  for (std::size_t i = 0; i < below.size(); ++i) steps.push_back({below[i], i + 1 == below.size()});
  // Above the config folder links are followed as the system has them.
  const std::string top = configFolder.starts_with('/') ? Joined(at) : ".";
  Fd dir(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto refused = [&](const std::string& why) {
    walk.problem = why;
    return walk;
  };
  const auto failed = [&](const std::string& where, const std::string& why) {
    return refused("cannot be reached (" + where + ": " + why + ")");
  };
  if (dir.get() < 0) return failed(top, std::strerror(errno));
  int links = 0;
  while (!steps.empty()) {
    const Step step = steps.front();
    steps.pop_front();
    const std::string here = Joined(at);
    if (step.name == "." || step.name == "..") {
      if (step.isFile) return failed(here, "a symbolic link to a folder");
      // Links before this point are already resolved, so the parent is the real one and `at` just
      // loses its last name; at the root both stay.
      if (step.name == "..") {
        Fd up(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0) return failed(here, std::strerror(errno));
        dir = std::move(up);
        if (!at.empty()) at.pop_back();
      }
      continue;
    }
    at.push_back(step.name);
    const std::string path = Joined(at);
    struct stat st {};
    if (fstatat(dir.get(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return failed(path, std::strerror(errno));
      // Missing from here down: the rest is made as named.
      for (const Step& rest : steps) at.push_back(rest.name);
      walk.path = Joined(at);
      // The folder exists only when the file itself is the missing name; with "zr806" missing, the
      // path still ends in "zr806/zr806.ini".
      walk.folderFound = step.isFile;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (step.isFile && walk.fileLinks == kMaxFileLinks)
        return refused("is a chain of too many symbolic links");
      if (++links > kMaxLinks) return failed(path, "too many symbolic links");
      const bool fine =
          step.isFile ? st.st_uid == geteuid() : st.st_uid == geteuid() || st.st_uid == 0;
      const std::string owner = " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
      if (!fine && step.isFile)
        return refused((walk.fileLinks ? "leads to the symbolic link " + path + ", which"
                                       : std::string("is a symbolic link that")) +
                       owner);
      if (!fine) return refused("is reached through the symbolic link " + path + ", which" + owner);
      // One byte more than the size just seen: a read that fills the buffer may have cut the
      // target short, and part of a path must not be followed.
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = readlinkat(dir.get(), step.name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size())
        return step.isFile ? refused("is a symbolic link that cannot be read")
                           : failed(path, "a symbolic link that cannot be read");
      target.resize(static_cast<std::size_t>(n));
      if (step.isFile) ++walk.fileLinks;
      // A target is read from the folder that holds the link, so the link's name leaves `at`; an
      // absolute target starts again at the root.
      at.pop_back();
      if (target.starts_with('/')) {
        Fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        dir = std::move(root);
        at.clear();
      }
      const std::vector<std::string> names = Names(target);
      if (names.empty()) return failed(path, "a symbolic link to a folder");
      // Pushed last name first, so the first is walked next: "../x/f" at the file's place queues
      // "..", "x", "f", and only "f" counts as the file.
      for (std::size_t i = names.size(); i-- > 0;)
        steps.push_front({names[i], step.isFile && i + 1 == names.size()});
      continue;
    }
    if (step.isFile) {
      struct stat folder {};
      if (fstat(dir.get(), &folder) != 0) return failed(here, std::strerror(errno));
      walk.path = path;
      walk.folderFound = true;
      walk.folderDev = folder.st_dev;
      walk.folderIno = folder.st_ino;
      break;
    }
    if (!S_ISDIR(st.st_mode)) return failed(path, "not a folder");
    // Not followed if it became a link since the look.
    Fd next(openat(dir.get(), step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return failed(path, std::strerror(errno));
    dir = std::move(next);
  }
  // The identity is still unset when the file is missing but its folder is there; `dir` is then
  // that folder.
  if (walk.folderFound && walk.folderIno == 0) {
    struct stat folder {};
    if (fstat(dir.get(), &folder) == 0) {
      walk.folderDev = folder.st_dev;
      walk.folderIno = folder.st_ino;
    }
  }
  return walk;
}

}  // namespace zr806
