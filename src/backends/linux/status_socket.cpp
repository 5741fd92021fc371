#include "backends/linux/status_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace zr806 {

namespace {

constexpr std::size_t kRequestSize = sizeof kStatusRequest - 1;
constexpr int kServedPerCall = 8;
// The most descriptors one message can carry (the kernel's SCM_MAX_FD): a
// control buffer that holds them all, as any left out would be closed by the
// kernel on the serving thread.
constexpr std::size_t kMostFds = 253;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool Usable(const char* dir) { return dir && dir[0] == '/'; }

}  // namespace

std::string SessionStatusPath(const char* runtimeDir, const std::string& session) {
  if (!Usable(runtimeDir) || session.empty()) return {};
  return std::string(runtimeDir) + "/zr806-status-" + session + ".sock";
}

std::string HeadlessStatusPath(const char* runtimeDirectory, const char* xdgRuntimeDir) {
  // systemd names several folders there, separated by colons: the first is ours.
  if (Usable(runtimeDirectory)) {
    const std::string first(runtimeDirectory, std::strcspn(runtimeDirectory, ":"));
    return first + "/" + kStatusSocketName;
  }
  if (Usable(xdgRuntimeDir)) return std::string(xdgRuntimeDir) + "/" + kStatusSocketName;
  return {};
}

std::vector<std::string> StatusPathsToAsk(const char* xdgRuntimeDir, const std::string& session) {
  std::vector<std::string> paths;
  if (const std::string p = SessionStatusPath(xdgRuntimeDir, session); !p.empty())
    paths.push_back(p);
  if (Usable(xdgRuntimeDir)) {
    paths.push_back(HeadlessStatusPath(nullptr, xdgRuntimeDir));
    paths.push_back(std::string(xdgRuntimeDir) + "/zr806-status/" + kStatusSocketName);
  }
  paths.push_back(std::string(kSystemStatusDir) + "/" + kStatusSocketName);
  return paths;
}

StatusSocket StatusSocket::Bind(const std::string& path, std::function<void(int)> closeFd) {
  sockaddr_un addr{};
  if (path.empty()) return StatusSocket("");
  if (!FillAddress(path, addr))
    return StatusSocket("the status socket path " + path + " is too long");
  // Only a folder of ours that no one else may write to: another user could put a
  // socket of their own there.
  struct stat dir {};
  const std::string folder = Folder(path);
  if (lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != geteuid() ||
      (dir.st_mode & 022) != 0)
    return StatusSocket(folder +
                        " is not a folder of this user's own that no one else may write to");
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
      return StatusSocket(path + " is not this user's socket");
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool served =
        probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    if (served) return StatusSocket("another zr806 answers the status at " + path);
    unlink(path.c_str());  // left by a program that was killed
  }
  StatusSocket s("");
  s.closer_ = std::make_unique<FdCloser>(std::move(closeFd));
  if (!s.closer_->Started())
    return StatusSocket("cannot serve the status at " + path + ": no thread to close with");
  s.anyUser_ = folder == kSystemStatusDir;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), s.anyUser_ ? 0666 : 0600) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      lstat(path.c_str(), &st) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return StatusSocket("cannot serve the status at " + path + ": " + why);
  }
  s.path_ = path;
  s.fd_ = fd;
  s.inode_ = st.st_ino;
  return s;
}

StatusSocket::StatusSocket(StatusSocket&& other) noexcept
    : reason_(std::move(other.reason_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      anyUser_(other.anyUser_),
      full_(other.full_),
      inode_(other.inode_),
      closer_(std::move(other.closer_)),
      askers_(other.askers_) {}

StatusSocket::~StatusSocket() {
  if (fd_ < 0) return;
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) unlink(path_.c_str());
  // Requests still queued may carry descriptors: closing the socket closes them.
  closer_->Give(fd_);
}

bool StatusSocket::Allowed(uid_t uid) {
  if (!anyUser_ && uid != geteuid() && uid != 0) return false;
  const auto now = std::chrono::steady_clock::now();
  Asker* slot = &askers_[0];
  for (Asker& a : askers_) {
    if (a.count > 0 && a.uid == uid) {
      slot = &a;
      break;
    }
    if (a.second < slot->second) slot = &a;  // else the one asked longest ago
  }
  if (slot->uid != uid || now - slot->second >= std::chrono::seconds(1)) *slot = Asker{uid, now, 0};
  return ++slot->count <= kPerUserPerSecond;
}

int StatusSocket::Serve(const std::function<std::string()>& answer) {
  int served = 0;
  full_ = false;
  if (fd_ < 0) return served;
  for (int i = 0;; ++i) {
    // A closer stuck on a close that does not end: the requests wait in the
    // socket, not as descriptors of ours.
    if (i == kServedPerCall || !closer_->Room()) {
      full_ = true;
      break;
    }
    char data[64];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(kMostFds * sizeof(int))];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The asker's credentials, and the one socket the answer goes to; every
    // descriptor sent along goes to the closer.
    std::optional<ucred> cred;
    int replyTo = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        cred.emplace();
        std::memcpy(&*cred, CMSG_DATA(c), sizeof(ucred));
      } else if (c->cmsg_type == SCM_RIGHTS) {
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
          if (replyTo < 0)
            replyTo = fd;
          else
            closer_->Give(fd);
        }
      }
    }
    const bool asked = cred && replyTo >= 0 && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
                       static_cast<std::size_t>(n) == kRequestSize &&
                       std::memcmp(data, kStatusRequest, kRequestSize) == 0;
    if (asked && Allowed(cred->uid)) {
      const std::string reply = answer();
      // Only a socket takes send(), which never reaches into any other kind of
      // file (not even to look at it: fstat waits on a FUSE daemon too); a full
      // one drops the answer.
      [[maybe_unused]] const ssize_t sent =
          send(replyTo, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ++served;
    }
    closer_->Give(replyTo);
  }
  return served;
}

bool SendStatusRequest(int fd, int replyTo) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{const_cast<char*>(kStatusRequest), kRequestSize};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &replyTo, sizeof replyTo);
  return sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(kRequestSize);
}

StatusReply AskStatus(const std::string& path, std::chrono::milliseconds within) {
  using enum StatusReply::Kind;
  sockaddr_un to{};
  if (!FillAddress(path, to)) return {kFailed, {}, "the path " + path + " is too long"};
  struct Fd {
    int fd = -1;
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  } ask, mine, theirs;
  // The answer comes back on a socket pair sent along with the request: no address
  // of ours has to be reachable from the program's namespaces (a unit's private
  // /tmp and network).
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return {kFailed, {}, std::string("socketpair: ") + std::strerror(errno)};
  mine.fd = pair[0];
  theirs.fd = pair[1];
  ask.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (ask.fd < 0) return {kFailed, {}, std::string("socket: ") + std::strerror(errno)};
  if (connect(ask.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return {kNotRunning, {}, {}};
    return {kFailed, {}, "cannot ask at " + path + ": " + std::strerror(errno)};
  }
  if (!SendStatusRequest(ask.fd, theirs.fd)) {
    if (errno == ECONNREFUSED) return {kNotRunning, {}, {}};
    if (errno == EAGAIN) return {kSilent, {}, {}};
    return {kFailed, {}, "cannot ask at " + path + ": " + std::strerror(errno)};
  }
  close(std::exchange(theirs.fd, -1));  // the program's now: it ends with it
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {kSilent, {}, {}};
    pollfd p{mine.fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {kSilent, {}, {}};
    std::string text(65536, '\0');
    const ssize_t n = recv(mine.fd, text.data(), text.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return {kFailed, {}, std::string("reading the answer: ") + std::strerror(errno)};
    // Closed unanswered: refused (another user, too many asks) or the program ended.
    if (n == 0) return {kSilent, {}, {}};
    text.resize(static_cast<std::size_t>(n));
    return {kAnswered, std::move(text), {}};
  }
}

}  // namespace zr806
