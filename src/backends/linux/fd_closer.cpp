#include "backends/linux/fd_closer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>

namespace zr806 {

struct FdCloser::State {
  std::function<void(int)> close;
  int reader = -1;
  std::atomic<int> pending{0};
  std::promise<void> ended;
};

// The descriptors go through a pipe: the giver never takes a lock the closer
// might hold while the real-time loop waits for it. A pipe holds at least a
// page, far more than the few hundred numbers Room() lets wait.
void* FdCloser::Run(void* arg) {
  const std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(arg));
  State& state = **held;
  for (;;) {
    int fd = -1;
    const ssize_t n = read(state.reader, &fd, sizeof fd);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof fd)) break;  // the giver has gone
    state.close(fd);
    state.pending.fetch_sub(1);
  }
  close(state.reader);
  state.ended.set_value();
  return nullptr;
}

FdCloser::FdCloser(std::function<void(int)> closeFd) : state_(std::make_shared<State>()) {
  state_->close = closeFd ? std::move(closeFd) : [](int fd) { close(fd); };
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return;
  fcntl(pipe[1], F_SETFL, O_NONBLOCK);
  state_->reader = pipe[0];
  writer_ = pipe[1];
  // Never at the loop's real-time priority, whatever the creating thread runs
  // at; deaf to every signal, so that a stop reaches the loop's wait; a small
  // stack, as memory may be locked.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
  sched_param param{};
  pthread_attr_setschedparam(&attr, &param);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  auto* arg = new std::shared_ptr<State>(state_);
  pthread_t thread{};
  started_ = pthread_create(&thread, &attr, Run, arg) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (started_) {
    thread_ = thread;
    return;
  }
  // No thread, no serving (the giver checks Started()).
  delete arg;
  close(pipe[0]);
  close(pipe[1]);
  state_->reader = writer_ = -1;
}

FdCloser::~FdCloser() {
  if (!started_) return;
  close(writer_);
  // Normally done in microseconds; a close that does not end is left behind,
  // with the thread, to be ended by the program's exit.
  const auto ended = state_->ended.get_future();
  if (ended.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready)
    pthread_join(thread_, nullptr);
  else
    pthread_detach(thread_);
}

bool FdCloser::Room() const { return state_->pending.load() < kQueued; }

void FdCloser::Give(int fd) {
  if (fd < 0 || !started_) return;
  state_->pending.fetch_add(1);
  if (write(writer_, &fd, sizeof fd) != static_cast<ssize_t>(sizeof fd)) {
    // Cannot happen within Room()'s bound; kept open rather than closed here.
    state_->pending.fetch_sub(1);
  }
}

}  // namespace zr806
