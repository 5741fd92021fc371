#pragma once
// The access service's socket side: a SOCK_SEQPACKET listener, the peers'
// credentials, each frame pushed to every member, one reply per set. It runs on
// a thread of its own at ordinary priority: nothing a member does reaches the
// poll loop, which hands it frames through a pipe and never waits on it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "access/access_server.h"
#include "platform/frame_source.h"

namespace zr806::access {

// Who may use the board: root, and the members of one group.
struct Admission {
  gid_t group = 0;
  std::string groupName;  // for the refusal's words
};

// A bound, listening socket at `path`, mode 0660, of the caller and `group`. It
// is bound in a private folder beside `path` (mode 0700, under umask 0177),
// given its group and mode on the descriptor's own inode, and only then renamed
// into place: no one reaches it, by path or by race, before it is as it stays.
// A socket left at `path` by an earlier run is replaced; anything else there is
// not touched. Throws Failure, naming the path.
int ListenAt(const std::string& path, gid_t group);

// The socket systemd passed (LISTEN_FDS/LISTEN_PID), or -1 when there is none.
// Throws Failure when what was passed is not one SOCK_SEQPACKET Unix socket.
int ActivatedSocket();

// From the poll loop to the socket thread: fixed records on a pipe, written
// without waiting (a full pipe loses the frame, never the poll).
class FramePipe {
 public:
  FramePipe();  // throws Failure
  ~FramePipe();
  FramePipe(const FramePipe&) = delete;
  FramePipe& operator=(const FramePipe&) = delete;
  void Push(const ServedFrame& frame);
  // The poll loop has ended: the socket thread's wait ends too.
  void CloseWriter();
  int reader() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// How long the service waits on a member, and how many it takes.
struct ServeLimits {
  std::chrono::milliseconds hello = std::chrono::seconds(1);  // to say hello in
  std::size_t perUser = 4;                                    // connections of one user
  std::size_t clients = 32;                                   // connections in all
  int missedFrames = 3;   // frames in a row its full queue could not take
  int queueBytes = 4096;  // a member's send buffer (the kernel doubles it)
  // After a failed accept (out of descriptors or memory) the listener rests this
  // long: the connection waiting would wake the loop again at once.
  std::chrono::milliseconds acceptPause = std::chrono::milliseconds(100);
};

// Serves connections on `listenFd` until the pipe's writer closes (or `stop` is
// set, seen when it next wakes: the writer's close is what wakes it).
void Serve(int listenFd, const Admission& admission, AccessServer& server, int framesFd,
           const std::atomic<bool>& stop, const ServeLimits& limits = {});

}  // namespace zr806::access
