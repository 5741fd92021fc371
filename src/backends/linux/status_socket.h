#pragma once
// How `zr806 status` asks a running program how it keeps the clock: one datagram
// "status\n" to the program's own socket, carrying one end of a socket pair, and
// one message back on it. The program serves it on its loop without ever waiting;
// it answers this user and root only, or any local user on the system unit's
// socket, and each user a few times a second.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/linux/fd_closer.h"

namespace zr806 {

inline constexpr char kStatusRequest[] = "status\n";
// The system unit's socket, in the folder its RuntimeDirectory= makes and
// removes on stop (not /run/zr806, which the access service's socket keeps).
inline constexpr const char* kSystemStatusDir = "/run/zr806-status";
inline constexpr const char* kStatusSocketName = "zr806-status.sock";

// Where a program serves its status: the desktop's for its session; the headless
// program's in the folder systemd made for it ($RUNTIME_DIRECTORY), else in
// $XDG_RUNTIME_DIR. Empty when there is nowhere.
std::string SessionStatusPath(const char* runtimeDir, const std::string& session);
std::string HeadlessStatusPath(const char* runtimeDirectory, const char* xdgRuntimeDir);
// Where `zr806 status` looks, in order: this session's desktop program, the
// user's headless program (alone or as a user unit), the system unit.
std::vector<std::string> StatusPathsToAsk(const char* xdgRuntimeDir, const std::string& session);

class StatusSocket {
 public:
  static constexpr int kPerUserPerSecond = 10;

  // Binds at `path`, replacing a socket left by a program that has gone. With
  // nowhere to bind, or another program serving there, fd() is -1 and reason()
  // says why (empty for an empty path). The descriptors askers send are closed
  // with `closeFd` (::close unless given), never on the serving thread.
  static StatusSocket Bind(const std::string& path, std::function<void(int)> closeFd = {});
  StatusSocket(StatusSocket&& other) noexcept;
  StatusSocket& operator=(StatusSocket&&) = delete;
  ~StatusSocket();  // removes the socket if it is still ours

  int fd() const { return fd_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

  // Answers each request waiting, up to a few, with answer(); never blocks. An
  // answer that does not fit the asker's socket is dropped. Returns how many.
  int Serve(const std::function<std::string()>& answer);
  // Whether the last Serve() stopped with requests perhaps still waiting: at its
  // few, as in a flood, or with too many descriptors not yet closed. The caller
  // then leaves the socket unread for a while.
  bool Full() const { return full_; }

 private:
  explicit StatusSocket(std::string reason) : reason_(std::move(reason)) {}
  bool Allowed(uid_t uid);

  std::string reason_;
  std::string path_;
  int fd_ = -1;
  bool anyUser_ = false;
  bool full_ = false;
  unsigned long inode_ = 0;
  std::unique_ptr<FdCloser> closer_;
  struct Asker {
    uid_t uid = 0;
    std::chrono::steady_clock::time_point second{};
    int count = 0;
  };
  std::array<Asker, 8> askers_{};
};

struct StatusReply {
  enum class Kind {
    kAnswered,    // `text` holds the answer
    kNotRunning,  // no program serves there
    kSilent,      // one does but did not answer in time
    kFailed,      // cannot ask: `reason`
  };
  Kind kind = Kind::kNotRunning;
  std::string text;
  std::string reason;
};

StatusReply AskStatus(const std::string& path, std::chrono::milliseconds within);
// The request on `fd` (connected to a status socket), the answer to go to `replyTo`.
bool SendStatusRequest(int fd, int replyTo);

}  // namespace zr806
