#pragma once
// One panel per desktop session. With no tray (stock GNOME, say) the hidden panel
// is out of reach, so starting the program again asks the one already running to
// show it. They meet on a Unix socket in $XDG_RUNTIME_DIR, which must be the
// user's own directory (owned by them, no access for anyone else); both ends
// check that the other runs as the same user. Connecting is the whole request;
// the running program answers "shown\n" once the panel is up.
#include <sys/un.h>

#include <chrono>
#include <functional>
#include <string>

#include "text/session_name.h"

namespace zr806 {

// Who holds a flock on the file (device, inode) by the kernel's lock table (the
// text of /proc/locks): its pid, or 0 when the table does not tell.
long FlockHolder(const std::string& procLocks, unsigned long device, unsigned long inode);

class PanelSocket {
 public:
  enum class Outcome {
    kFirst,         // this program serves the session: listen on fd()
    kShownByOther,  // the running program showed its panel
    kOtherSilent,   // one runs, but did not answer in time
    kLockHeld,      // the session's lock was not let go in time
    kUnavailable,   // no usable runtime directory or session: run on without
  };

  // Serves the session, or asks the program that already does. Two starts at
  // the same moment agree on one first through a lock file beside the socket.
  // Waits at most `within` for that lock, and as long for the answer.
  static PanelSocket Claim(const std::string& runtimeDir, const std::string& session,
                           std::chrono::milliseconds within);

  PanelSocket(PanelSocket&& other) noexcept;
  PanelSocket& operator=(PanelSocket&&) = delete;
  PanelSocket(const PanelSocket&) = delete;
  ~PanelSocket();  // stops listening and removes the socket if it is still ours

  Outcome outcome() const { return outcome_; }
  // For the user; empty for kFirst, and for kUnavailable when there is no session.
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }  // non-blocking listener, kFirst only

  // Takes every waiting request: for each from this user, runs show and answers.
  // Never blocks. Returns how many were served.
  int Serve(const std::function<void()>& show);

 private:
  PanelSocket(Outcome outcome, std::string reason)
      : outcome_(outcome), reason_(std::move(reason)) {}
  // Binds the socket while the session's lock (lockFd, closed here) is held.
  static PanelSocket Listen(const std::string& path, const sockaddr_un& addr, int lockFd,
                            std::chrono::milliseconds within);

  Outcome outcome_;
  std::string reason_;
  std::string path_;
  int fd_ = -1;
  unsigned long inode_ = 0;              // of the socket file we bound, to remove only ours
  std::chrono::milliseconds within_{0};  // for the lock, at the end too
};

}  // namespace zr806
