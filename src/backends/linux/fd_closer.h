#pragma once
// Closes descriptors another process handed us, on a thread of its own at
// ordinary priority. Closing one can wait without end (a file on a FUSE mount
// whose daemon does not answer, a socket lingering on unsent data): the loop
// that keeps the clock must never be the one waiting.
#include <pthread.h>

#include <functional>
#include <memory>

namespace zr806 {

class FdCloser {
 public:
  // Descriptors given and not yet closed beyond which the giver should stop
  // taking more in (Room()), so that a stuck close keeps our count bounded.
  static constexpr int kQueued = 64;

  // `close` is ::close unless given (a test's).
  explicit FdCloser(std::function<void(int)> close = {});
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Waits a moment for what is still to close; a closer stuck in a close is
  // left to end with the program rather than hold up its exit.
  ~FdCloser();

  bool Started() const { return started_; }
  bool Room() const;
  // Never waits.
  void Give(int fd);

 private:
  struct State;
  static void* Run(void* state);
  std::shared_ptr<State> state_;
  int writer_ = -1;
  bool started_ = false;
  pthread_t thread_{};
};

}  // namespace zr806
