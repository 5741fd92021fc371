#pragma once
// The access service's socket side: a SOCK_SEQPACKET listener, the peers'
// credentials, one message in and one out per request. Linux only, one thread.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>

#include "access/access_server.h"

namespace zr806::access {

// Who may use the board: root, and the members of one group.
struct Admission {
  gid_t group = 0;
  std::string groupName;  // for the refusal's words
};

// A bound, listening socket at `path`, mode 0660, of the caller (root, for the
// service) and `group`.
// A socket left at `path` by an earlier run is replaced; anything else there is
// not touched. Throws Failure, naming the path.
int ListenAt(const std::string& path, gid_t group);

// The socket systemd passed (LISTEN_FDS/LISTEN_PID), or -1 when there is none.
// Throws Failure when what was passed is not one SOCK_SEQPACKET Unix socket.
int ActivatedSocket();

// How long the service waits on a client, and on the system.
struct ServeLimits {
  // A client other than the owner that sends nothing for this long is dropped, so
  // that idle connections cannot take up every client's place.
  std::chrono::milliseconds silent = std::chrono::seconds(5);
  // After a failed accept (out of descriptors or memory) the listener rests this
  // long: the connection waiting would wake the loop again at once.
  std::chrono::milliseconds acceptPause = std::chrono::milliseconds(100);
};

// Serves connections on `listenFd` until `stop` is set.
void Serve(int listenFd, const Admission& admission, AccessServer& server,
           const std::atomic<bool>& stop, const ServeLimits& limits = {});

}  // namespace zr806::access
