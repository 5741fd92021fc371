/*
 * Decides whether this start serves the desktop session or leaves that to a program already
 * running. Claim takes a lock file, looks for the socket beside it, and then either binds it
 * through Listen or connects and waits for the fixed answer that Serve sends at the other end. The
 * serving object owns the listening descriptor, and its destructor takes the same lock again to
 * remove the socket. Creating and removing the socket file happen only under that lock; waiting
 * for an answer happens without it.
 */
#include "backends/qt/panel_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "posix/process_text.h"
#include "posix/unix_address.h"

namespace zr806 {

namespace {

constexpr char kAnswer[] = "shown\n";
// Leaves out the terminating zero, so six bytes go over the socket.
constexpr std::size_t kAnswerSize = sizeof kAnswer - 1;

// Owns one descriptor and closes it once; -1 means none. Declaring the moves rules out copies, so
// two objects cannot close the same number. For a lock file, closing is also what lets the flock
// go.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool OwnedByUs(const struct stat& st) { return st.st_uid == geteuid(); }

// The kernel supplies the peer's user, so the other end cannot claim another. A failed query
// counts as a stranger.
bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Whole seconds are given as such: 2000 gives "2 s", 1500 gives "1500 ms".
std::string DurationText(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                               : std::to_string(d.count()) + " ms";
}

struct SessionLock {
  Fd fd;                // held, or -1
  bool held = false;    // by someone else, beyond the wait
  std::string problem;  // why it is not ours
};

// Held while a start decides whether it is the first, and while the first
// removes its socket, so that no one removes a socket another has just made.
// Each holds it for a moment: one that keeps it is stuck, and is not waited for
// without end.
SessionLock LockSession(const std::string& lockPath, std::chrono::milliseconds within) {
  // Nothing here unlinks the lock file: if it were removed, two starts could each lock a different
  // file under the same name. O_CLOEXEC matters because a child that inherited the descriptor
  // would keep the lock held.
  Fd fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByUs(st))
    return {Fd(), false, "cannot lock " + lockPath};
  const auto deadline = std::chrono::steady_clock::now() + within;
  // A blocking flock has no time limit, so the lock is tried every 20 ms instead. The deadline is
  // checked after a failed try, so even a zero wait tries once.
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return {Fd(), false, "cannot lock " + lockPath};
    if (std::chrono::steady_clock::now() >= deadline) {
      std::ostringstream table;
      table << std::ifstream("/proc/locks").rdbuf();
      return {Fd(), true,
              "the session lock " + lockPath + " is held by " +
                  ProcessText(FlockHolder(table.str(), st.st_dev, st.st_ino)) +
                  " and was not let go within " + DurationText(within)};
    }
    usleep(20'000);
  }
  return {std::move(fd), false, ""};
}

// kClosed means the connection ended before a byte came, which Claim takes as a program on its way
// out and tries again. kSilent covers a timeout, a cut-off answer and a wrong one, and is final.
enum class Answer { kShown, kClosed, kSilent };

// Reads the running program's answer, waiting at most `within`.
Answer ReadAnswer(int fd, std::chrono::milliseconds within) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (got.size() < kAnswerSize) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait without end.
    if (left.count() <= 0) return Answer::kSilent;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Answer::kSilent;
    char buf[16];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return got.empty() ? Answer::kClosed : Answer::kSilent;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.compare(0, kAnswerSize, kAnswer) == 0 ? Answer::kShown : Answer::kSilent;
}

}  // namespace

long FlockHolder(const std::string& procLocks, unsigned long device, unsigned long inode) {
  // "1: FLOCK  ADVISORY  WRITE 1234 00:1b:5678 0 EOF"; a waiter's line has "->"
  // after the number.
  std::istringstream lines(procLocks);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(words >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
    unsigned int fileMajor = 0, fileMinor = 0;
    unsigned long fileInode = 0;
    int end = 0;
    // The device is in hex and the inode in decimal: "00:1b:5678" gives 0, 27 and 5678. %n is not
    // counted in the result; it marks where parsing stopped, and anything left there rejects the
    // line.
    if (std::sscanf(file.c_str(), "%x:%x:%lu%n", &fileMajor, &fileMinor, &fileInode, &end) != 3 ||
        file[static_cast<std::size_t>(end)] != '\0')
      continue;
    if (fileMajor == major(device) && fileMinor == minor(device) && fileInode == inode)
      return pid > 0 ? pid : 0;
  }
  return 0;
}

PanelSocket PanelSocket::Claim(const std::string& runtimeDir, const std::string& session,
                               std::chrono::milliseconds within) {
  using enum Outcome;
  if (session.empty()) return {kUnavailable, ""};  // nothing to share, nothing to say
  if (runtimeDir.empty()) return {kUnavailable, "XDG_RUNTIME_DIR is not set"};
  struct stat dir {};
  // lstat does not follow a symlink, so a link to a good directory is refused too. Any group or
  // other bit fails the mask: 0755 leaves 055, 0700 leaves 0.
  if (runtimeDir.front() != '/' || lstat(runtimeDir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) ||
      !OwnedByUs(dir) || (dir.st_mode & 077) != 0)
    return {kUnavailable, "XDG_RUNTIME_DIR (" + runtimeDir +
                              ") is not a directory of this user's own, closed to others"};

  const std::string base = runtimeDir + "/zr806-panel-" + session;
  const std::string path = base + ".sock";
  const auto address = UnixAddress(path);
  if (!address) return {kUnavailable, "the socket path " + path + " is too long"};
  const sockaddr_un& addr = *address;
  // A program that is ending closes the connections it will not answer; once it
  // has gone, this start serves the session.
  constexpr int kTries = 50;
  for (int attempt = 1;; ++attempt) {
    // Taken afresh on each try, because the socket may have gone or been replaced while the lock
    // was free.
    SessionLock locked = LockSession(base + ".lock", within);
    if (locked.fd.get() < 0) return {locked.held ? kLockHeld : kUnavailable, locked.problem};
    Fd lock = std::move(locked.fd);
    struct stat st {};
    // The lock goes along to Listen rather than being dropped and retaken, so no other start can
    // bind in between.
    if (lstat(path.c_str(), &st) != 0) return Listen(path, addr, lock.release(), within);
    if (!S_ISSOCK(st.st_mode) || !OwnedByUs(st))
      return {kUnavailable, path + " is not this user's socket"};
    // Non-blocking, so that connect fails at once with EAGAIN when the listener's queue is full,
    // instead of hanging.
    Fd peer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (peer.get() < 0) return {kUnavailable, std::string("socket: ") + std::strerror(errno)};
    if (connect(peer.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno == EAGAIN)
        return {kOtherSilent, "zr806 already runs in this desktop session but is not answering"};
      if (errno != ECONNREFUSED)
        return {kUnavailable, "cannot reach " + path + ": " + std::strerror(errno)};
      // Left by a program that was killed: nobody listens.
      unlink(path.c_str());
      return Listen(path, addr, lock.release(), within);
    }
    // Let go before the wait: a running program that is ending needs this lock to remove its
    // socket, and other starts would time out on it.
    lock = Fd();
    if (!PeerIsUs(peer.get())) return {kUnavailable, path + " is served by another user's program"};
    const Answer answer = ReadAnswer(peer.get(), within);
    if (answer == Answer::kShown) return {kShownByOther, ""};
    // With 50 tries and 100 ms between them, the pauses add up to at most 4.9 s.
    if (answer == Answer::kSilent || attempt == kTries)
      return {kOtherSilent, "zr806 already runs in this desktop session but did not answer"};
    usleep(100'000);
  }
}

PanelSocket PanelSocket::Listen(const std::string& path, const sockaddr_un& addr, int lockFd,
                                std::chrono::milliseconds within) {
  using enum Outcome;
  // Were it let go between bind and listen, another start would get ECONNREFUSED, take the socket
  // for a dead one and unlink it.
  const Fd lock(lockFd);  // held until the socket is ready
  struct stat st {};
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0 ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(listener.get(), 8) != 0 ||
      lstat(path.c_str(), &st) != 0)
    return {kUnavailable, "cannot listen on " + path + ": " + std::strerror(errno)};
  PanelSocket first(kFirst, "");
  first.path_ = path;
  // From here the object closes the descriptor; on the failure path above the local Fd still does.
  first.fd_ = listener.release();
  first.inode_ = st.st_ino;
  first.within_ = within;
  return first;
}

// The source is left with fd -1, so its destructor returns early and does not remove the socket
// that the new object serves.
PanelSocket::PanelSocket(PanelSocket&& other) noexcept
    : outcome_(other.outcome_),
      reason_(std::move(other.reason_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      inode_(other.inode_),
      within_(other.within_) {}

PanelSocket::~PanelSocket() {
  if (fd_ < 0) return;
  // Closed before the lock is sought, so that starts still waiting for an answer see the
  // connection end and try again.
  close(fd_);
  // Swaps the five characters of ".sock" for ".lock", which must match the names Claim builds.
  const std::string lockPath = path_.substr(0, path_.size() - 5) + ".lock";
  // Without the lock the socket stays, as a killed program's does, for the next
  // start to take over.
  const SessionLock lock = LockSession(lockPath, within_);
  struct stat st {};
  // Between the close and the lock another start may have found the socket dead and bound its own
  // at this path; the inode tells them apart.
  if (lock.fd.get() >= 0 && lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_)
    unlink(path_.c_str());
}

int PanelSocket::Serve(const std::function<void()>& show) {
  int served = 0;
  if (fd_ < 0) return served;
  for (;;) {
    const Fd peer(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return served;
    }
    // A stranger's connection is closed without an answer and not counted.
    if (!PeerIsUs(peer.get())) continue;
    // Comes before the answer, which tells the other program that the panel is up.
    show();
    // The asker may have given up and gone; MSG_NOSIGNAL turns the SIGPIPE that would end this
    // program into an ignored error.
    [[maybe_unused]] const ssize_t n = send(peer.get(), kAnswer, kAnswerSize, MSG_NOSIGNAL);
    ++served;
  }
}

}  // namespace zr806
