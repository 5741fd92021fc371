#include "access/access_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/failure.h"
#include "posix/unix_address.h"

namespace zr806::access {
namespace {

constexpr int kSystemdFirstFd = 3;
// Connections the kernel holds before they are accepted: room for one user's
// flood of connects beside the honest ones, which are all accepted at each wake.
constexpr int kBacklog = 512;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

using Steady = std::chrono::steady_clock;

struct Client {
  bool admitted = false;
  ucred cred{};
  Steady::time_point connected;
  bool hello = false;
  int missed = 0;  // frames in a row it had no room for
};

// Root, or the group as primary or supplementary group of the peer.
bool Admitted(int fd, const Admission& admission, ucred& cred) {
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  if (cred.uid == 0 || cred.gid == admission.group) return true;
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      break;
    }
    // On ERANGE the kernel has put the needed size into `bytes`: a peer in 100 groups fails with
    // 64 entries and is asked again with 101. The upper bound ends the retries.
    if (errno != ERANGE || groups.size() > 65536) return false;
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  for (gid_t g : groups)
    if (g == admission.group) return true;
  return false;
}

enum class Sent { Ok, Full, Failed };

Sent SendTo(int fd, const std::vector<std::uint8_t>& message) {
  if (send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
      static_cast<ssize_t>(message.size()))
    return Sent::Ok;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::Full : Sent::Failed;
}

Reply NotAllowed(const Request& request, const ucred& cred, const Admission& admission) {
  Reply reply;
  reply.status = Status::Refused;
  reply.sequence = request.sequence;
  reply.refusal = Refusal::NotAllowed;
  reply.text =
      "user " + std::to_string(cred.uid) + " is neither root nor in group " + admission.groupName;
  return reply;
}

}  // namespace

int ListenAt(const std::string& path, gid_t group) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(dir.size());
  // The private folder and the socket's name in it, both beside `path`.
  std::string staging = dir + ".zr806-access.XXXXXX";
  if (name.empty() || !UnixAddress(path) || !UnixAddress(staging + "/s"))
    throw Failure("socket path \"" + path + "\" is empty or too long");
  const std::string folder = dir.empty() ? "." : dir;
  const int dirFd = open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (dirFd < 0) throw Failure(Errno(folder));
  std::string why;
  struct stat st {};
  if (fstat(dirFd, &st) != 0) {
    why = Errno(folder);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    // Anyone who may write it could move the private folder away between the
    // calls below and put one of their own in its place.
    why = folder + " may be written by others and has no sticky bit: put the socket elsewhere";
  } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
    why = folder + " belongs to another user: put the socket elsewhere";
  } else if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISSOCK(st.st_mode)) {
    why = path + " exists and is not a socket";
  } else if (!mkdtemp(staging.data())) {
    why = Errno(folder);
  }
  if (!why.empty()) {
    close(dirFd);
    throw Failure(why);
  }
  const auto address = UnixAddress(staging + "/s");
  const std::string stagingName = staging.substr(dir.size());
  const int stagingFd =
      openat(dirFd, stagingName.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
  if (stagingFd < 0 || fstat(stagingFd, &st) != 0 || st.st_uid != geteuid() ||
      (st.st_mode & 0777) != 0700)
    why = staging + " is not the private folder just made";
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (why.empty() && fd < 0) why = Errno("socket");
  // Made 0660 as it is bound, so no later chmod goes by its name.
  const mode_t old = umask(0117);
  if (why.empty() && bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    why = Errno(path);
  umask(old);
  // The rest through the private folder's descriptor: no name someone else could
  // swap in.
  if (why.empty() &&
      (fstatat(stagingFd, "s", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
       fchownat(stagingFd, "s", static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW) != 0))
    why = Errno(path);
  if (why.empty() &&
      (listen(fd, kBacklog) != 0 || renameat(stagingFd, "s", dirFd, name.c_str()) != 0))
    why = Errno(path);
  if (stagingFd >= 0) {
    unlinkat(stagingFd, "s", 0);
    close(stagingFd);
  }
  unlinkat(dirFd, stagingName.c_str(), AT_REMOVEDIR);
  close(dirFd);
  if (!why.empty()) {
    if (fd >= 0) close(fd);
    throw Failure(why);
  }
  return fd;
}

int ActivatedSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  // A LISTEN_PID naming another process means the variables were merely inherited, so the answer
  // is -1, as when they are unset.
  if (!pid || !fds || std::atol(pid) != static_cast<long>(getpid())) return -1;
  if (std::strcmp(fds, "1") != 0)
    throw Failure("systemd passed " + std::string(fds) + " sockets; the service takes one");
  int type = 0, domain = 0;
  socklen_t size = sizeof type;
  if (getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
      (size = sizeof domain,
       getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) ||
      type != SOCK_SEQPACKET || domain != AF_UNIX)
    throw Failure("the socket systemd passed is not a SOCK_SEQPACKET Unix socket");
  fcntl(kSystemdFirstFd, F_SETFD, FD_CLOEXEC);
  return kSystemdFirstFd;
}

FramePipe::FramePipe() {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw Failure(Errno("pipe"));
}

FramePipe::~FramePipe() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void FramePipe::Push(const ServedFrame& frame) {
  // Under PIPE_BUF: written whole or not at all.
  if (fds_[1] >= 0 && write(fds_[1], &frame, sizeof frame) < 0) {
    // Full: the socket thread is behind, and the members get the next frame.
  }
}

void FramePipe::CloseWriter() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

void Serve(int listenFd, const Admission& admission, AccessServer& server, int framesFd,
           const std::atomic<bool>& stop, const ServeLimits& limits) {
  std::map<int, Client> clients;
  std::vector<pollfd> fds;
  Steady::time_point acceptAgain{};
  auto drop = [&](int fd) {
    server.Gone(fd);
    clients.erase(fd);
    close(fd);
  };
  bool writerOpen = true;
  while (!stop.load() && writerOpen) {
    Steady::time_point now = Steady::now();
    std::optional<Steady::time_point> wake;
    for (auto it = clients.begin(); it != clients.end();) {
      const int fd = it->first;
      const Steady::time_point limit = it->second.connected + limits.hello;
      const bool waiting = !it->second.hello;
      ++it;
      if (!waiting) continue;
      if (now >= limit)
        drop(fd);
      else if (!wake || limit < *wake)
        wake = limit;
    }
    const bool listening = now >= acceptAgain;
    if (!listening && (!wake || acceptAgain < *wake)) wake = acceptAgain;
    // No timeout of its own: the poll loop ends this one by closing the frames
    // pipe, which wakes the wait, so it costs no wake-ups between frames.
    int timeout = -1;
    if (wake)
      timeout = std::max(
          0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count()));
    // A negative descriptor is left out by poll: the listener while it rests.
    fds.assign({pollfd{listening ? listenFd : -1, POLLIN, 0}, pollfd{framesFd, POLLIN, 0}});
    for (const auto& [fd, client] : clients) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;  // EINTR: look at `stop`
    now = Steady::now();

    if (fds[1].revents) {
      std::optional<ServedFrame> latest;
      ServedFrame frame;
      ssize_t n;
      while ((n = read(framesFd, &frame, sizeof frame)) == static_cast<ssize_t>(sizeof frame))
        latest = frame;
      if (n == 0) writerOpen = false;
      if (latest) {
        server.Served(*latest);
        const auto message = Encode(*latest);
        for (auto it = clients.begin(); it != clients.end();) {
          const int fd = it->first;
          Client& client = it->second;
          ++it;
          if (!client.hello || !client.admitted) continue;
          const Sent sent = SendTo(fd, message);
          client.missed = sent == Sent::Full ? client.missed + 1 : 0;
          // A member that takes no frames loses its place, not the board's time.
          if (sent == Sent::Failed || client.missed >= limits.missedFrames) drop(fd);
        }
      }
    }

    for (std::size_t i = 2; i < fds.size(); ++i) {
      const int fd = fds[i].fd;
      if (!fds[i].revents || !clients.count(fd)) continue;
      std::uint8_t buffer[kMaxMessage + 1];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      const auto request = n > 0 && static_cast<std::size_t>(n) <= kMaxMessage
                               ? ParseRequest({buffer, static_cast<std::size_t>(n)})
                               : std::nullopt;
      Client& client = clients[fd];
      // Gone, not a request, a set before hello or a second hello: only this
      // client is dropped. A status may come before hello or after.
      if (!request || (request->op == Op::Set && !client.hello) ||
          (request->op == Op::Hello && client.hello)) {
        drop(fd);
        continue;
      }
      if (!client.admitted) {
        // Told why, once its request has been read (so the hang-up loses no reply).
        SendTo(fd, Encode(NotAllowed(*request, client.cred, admission), request->op));
        drop(fd);
        continue;
      }
      Reply reply;
      reply.sequence = request->sequence;
      if (request->op == Op::Hello)
        client.hello = true;
      else if (request->op == Op::Status)
        reply.text = server.StatusText();
      else
        reply = server.Set(fd, {client.cred.uid, client.cred.pid}, *request);
      if (SendTo(fd, Encode(reply, request->op)) != Sent::Ok) drop(fd);
    }

    // Every connection waiting, so that a flood of connects empties the queue at
    // each wake rather than one a wake.
    for (bool waiting = fds[0].revents & POLLIN; waiting;) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno != EINTR) acceptAgain = now + limits.acceptPause;
        break;
      }
      pollfd more{listenFd, POLLIN, 0};
      waiting = poll(&more, 1, 0) > 0 && (more.revents & POLLIN);
      ucred cred{};
      const bool admitted = Admitted(fd, admission, cred);
      std::size_t ofUser = 0;
      for (const auto& [other, client] : clients) ofUser += client.cred.uid == cred.uid;
      if (clients.size() >= limits.clients || ofUser >= limits.perUser) {
        close(fd);
        continue;
      }
      // Room for some ten frames (and their replies) it has not taken: past that
      // its queue is full, and a few more frames drop it.
      const int room = limits.queueBytes;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
      clients[fd] = Client{admitted, cred, now};
    }
  }
  for (auto it = clients.begin(); it != clients.end();) drop((it++)->first);
}

}  // namespace zr806::access
