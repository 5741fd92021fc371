/*
 * Serves requests over a SOCK_SEQPACKET Unix socket from a single-threaded poll loop. ListenAt and
 * ActivatedSocket each yield a listening descriptor that Serve can take. A turn of Serve drops
 * silent clients, waits, answers requests through the AccessServer, then accepts at most one
 * connection. Admission is decided at accept from the peer's credentials, but a refusal is sent
 * only in answer to the first request. Clients in the map leave through one path, which tells the
 * server before the descriptor is closed.
 */
#include "access/access_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/failure.h"

namespace zr806::access {
namespace {

constexpr int kSystemdFirstFd = 3;
constexpr std::size_t kMaxClients = 32;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

using Steady = std::chrono::steady_clock;

struct Client {
  bool admitted = false;
  ucred cred{};
  Steady::time_point heard;  // connected, or its last request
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

// A client that does not take its replies is dropped rather than waited for.
bool SendTo(int fd, const std::vector<std::uint8_t>& message) {
  // MSG_DONTWAIT makes a full queue a failure instead of a stall for all clients, and MSG_NOSIGNAL
  // turns a closed peer into an error instead of SIGPIPE.
  return send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(message.size());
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
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the copy below includes the terminating null.
  if (path.empty() || path.size() >= sizeof address.sun_path)
    throw Failure("socket path \"" + path + "\" is empty or too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  struct stat st {};
  // A socket left by an earlier run would make bind fail, so it is removed; anything else at the
  // path is kept. lstat does not follow a symbolic link, so a link is refused as well.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw Failure(path + " exists and is not a socket");
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure(Errno("socket"));
  // Made with no rights for others from the start, so no one slips in before the chmod.
  const mode_t old = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(old);
  // The group is set before the mode opens the socket to it, so no other group has rights in
  // between. The uid of -1 leaves the owner unchanged.
  if (bound != 0 || chown(path.c_str(), static_cast<uid_t>(-1), group) != 0 ||
      chmod(path.c_str(), 0660) != 0 || listen(fd, 16) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = Errno(path);
    close(fd);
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

// Runs until `stop` is seen at the top of a turn. With no deadline pending poll waits without
// limit, so setting `stop` takes effect only once something wakes it. `listenFd` stays open on
// return.
void Serve(int listenFd, const Admission& admission, AccessServer& server,
           const std::atomic<bool>& stop, const ServeLimits& limits) {
  std::map<int, Client> clients;
  std::vector<pollfd> fds;
  Steady::time_point acceptAgain{};
  // close comes last because the kernel may hand the same number to the next connection, which
  // must not meet the old client's state.
  auto drop = [&](int fd) {
    server.Gone(fd);
    clients.erase(fd);
    close(fd);
  };
  while (!stop.load()) {
    Steady::time_point now = Steady::now();
    std::optional<Steady::time_point> wake;
    for (auto it = clients.begin(); it != clients.end();) {
      const int fd = it->first;
      const Steady::time_point limit = it->second.heard + limits.silent;
      // Advanced first, since drop erases the entry the iterator stood on.
      ++it;
      if (server.owner() == fd) continue;  // the owner may pause, as a suspended loop does
      if (now >= limit)
        drop(fd);
      else if (!wake || limit < *wake)
        wake = limit;
    }
    const bool listening = now >= acceptAgain;
    if (!listening && (!wake || acceptAgain < *wake)) wake = acceptAgain;
    int timeout = -1;
    // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the deadline.
    if (wake)
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
    // A negative descriptor is left out by poll: the listener while it rests.
    fds.assign(1, pollfd{listening ? listenFd : -1, POLLIN, 0});
    for (const auto& [fd, client] : clients) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;  // EINTR: look at `stop`
    now = Steady::now();

    // Accepting waits until after this pass, so a number closed here cannot return as a new client
    // while `fds` still lists it.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      const int fd = fds[i].fd;
      if (!fds[i].revents) continue;
      std::uint8_t buffer[kMaxMessage + 1];
      // MSG_TRUNC reports the message's full length even when it did not fit, so an oversized one
      // is recognised and not parsed as a shortened request.
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      const auto request = n > 0 && static_cast<std::size_t>(n) <= kMaxMessage
                               ? ParseRequest({buffer, static_cast<std::size_t>(n)})
                               : std::nullopt;
      if (!request) {  // gone, or not a request: only this client is dropped
        drop(fd);
        continue;
      }
      Client& client = clients[fd];
      client.heard = now;
      if (!client.admitted) {
        // Told why, once its request has been read (so the hang-up loses no reply).
        SendTo(fd, Encode(NotAllowed(*request, client.cred, admission), request->op));
        drop(fd);
        continue;
      }
      const Reply reply = server.Handle(fd, client.cred.pid, *request);
      if (!SendTo(fd, Encode(reply, request->op))) drop(fd);
    }

    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // After a failure such as running out of descriptors the connection stays queued and poll
        // would return at once, so the listener rests for a while.
        if (errno != EINTR) acceptAgain = now + limits.acceptPause;
        continue;
      }
      ucred cred{};
      const bool admitted = Admitted(fd, admission, cred);
      // Accepted and closed when full, since a connection left in the queue would keep waking
      // poll.
      if (clients.size() >= kMaxClients)
        close(fd);
      else
        clients[fd] = Client{admitted, cred, now};
    }
  }
  for (auto it = clients.begin(); it != clients.end();) drop((it++)->first);
}

}  // namespace zr806::access
