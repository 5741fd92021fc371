#include "backends/linux/status_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zr806 {
namespace {

using namespace std::chrono_literals;

int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strcpy(to.sun_path, path.c_str());
  return connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? fd : -1;
}

struct StatusSocketTest : ::testing::Test {
  std::string dir;
  StatusSocketTest() {
    char tmpl[] = "/tmp/zr806-status-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~StatusSocketTest() override { std::filesystem::remove_all(dir); }
  std::string Path() const { return dir + "/zr806-status.sock"; }
};

// The asker waits on another thread while the loop's side serves without waiting.
StatusReply AskWhileServing(StatusSocket& server, const std::string& path, int* served = nullptr) {
  auto asked = std::async(std::launch::async, [&] { return AskStatus(path, 2s); });
  int n = 0;
  while (asked.wait_for(1ms) != std::future_status::ready) n += server.Serve([] { return "{}"; });
  if (served) *served = n;
  return asked.get();
}

TEST_F(StatusSocketTest, AnswersARequestAndLeavesNothingBehind) {
  {
    StatusSocket server = StatusSocket::Bind(Path());
    ASSERT_GE(server.fd(), 0) << server.reason();
    struct stat st {};
    ASSERT_EQ(lstat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const StatusReply reply = AskWhileServing(server, Path());
    EXPECT_EQ(reply.kind, StatusReply::Kind::kAnswered);
    EXPECT_EQ(reply.text, "{}");
    // Nothing waiting: serving returns at once.
    EXPECT_EQ(server.Serve([] { return "{}"; }), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(Path()));
  EXPECT_EQ(AskStatus(Path(), 100ms).kind, StatusReply::Kind::kNotRunning);
}

TEST_F(StatusSocketTest, OnlyTheRequestItselfIsAnsweredAndEachUserAFewTimesASecond) {
  StatusSocket server = StatusSocket::Bind(Path());
  ASSERT_GE(server.fd(), 0);
  const int fd = ConnectTo(Path());
  ASSERT_GE(fd, 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  // Other words, or the request with nowhere to answer, get nothing.
  for (const char* wrong : {"show\n", "status", "status\nstatus\n"})
    ASSERT_GT(send(fd, wrong, std::strlen(wrong), 0), 0);
  EXPECT_EQ(server.Serve([] { return "{}"; }), 0);
  // One at a time: a datagram socket's queue holds ten.
  int served = 0, answers = 0;
  for (int i = 0; i < StatusSocket::kPerUserPerSecond + 3; ++i) {
    ASSERT_TRUE(SendStatusRequest(fd, pair[1]));
    served += server.Serve([] { return "{}"; });
    char reply[8];
    while (recv(pair[0], reply, sizeof reply, MSG_DONTWAIT) == 2) ++answers;
  }
  EXPECT_EQ(served, StatusSocket::kPerUserPerSecond);
  EXPECT_EQ(answers, StatusSocket::kPerUserPerSecond);
  close(pair[0]);
  close(pair[1]);
  close(fd);
}

TEST_F(StatusSocketTest, ASocketLeftByAKilledProgramIsTakenOverAndALiveOneIsNot) {
  {
    const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, Path().c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(stale);  // the file stays, nobody listens
  }
  StatusSocket first = StatusSocket::Bind(Path());
  ASSERT_GE(first.fd(), 0) << first.reason();
  StatusSocket second = StatusSocket::Bind(Path());
  EXPECT_LT(second.fd(), 0);
  EXPECT_NE(second.reason().find("another zr806"), std::string::npos) << second.reason();
  EXPECT_EQ(AskWhileServing(first, Path()).kind, StatusReply::Kind::kAnswered);
}

TEST_F(StatusSocketTest, AFolderOthersMayWriteToIsRefused) {
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const StatusSocket server = StatusSocket::Bind(Path());
  EXPECT_LT(server.fd(), 0);
  EXPECT_FALSE(server.reason().empty());
}

// A queue still holding requests after a call's few says a flood: the headless
// loop then rests the socket rather than read it as fast as it is written.
TEST_F(StatusSocketTest, SaysWhenItStoppedWithRequestsStillWaiting) {
  StatusSocket server = StatusSocket::Bind(Path());
  ASSERT_GE(server.fd(), 0);
  const int fd = ConnectTo(Path());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 10; ++i) ASSERT_GT(send(fd, "junk", 4, MSG_DONTWAIT), 0);
  EXPECT_EQ(server.Serve([] { return "{}"; }), 0);
  EXPECT_TRUE(server.Full());
  EXPECT_EQ(server.Serve([] { return "{}"; }), 0);
  EXPECT_FALSE(server.Full());
  close(fd);
}

// The request with `count` copies of `replyTo` along, as a client may send.
bool SendRequestWith(int fd, int replyTo, std::size_t count) {
  std::vector<int> fds(count, replyTo);
  std::vector<char> control(CMSG_SPACE(count * sizeof(int)));
  iovec iov{const_cast<char*>(kStatusRequest), sizeof kStatusRequest - 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(c), fds.data(), count * sizeof(int));
  return sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) > 0;
}

// A close that waits until released, as on a FUSE mount whose daemon is stuck;
// it notes the threads it ran on.
struct HeldClose {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::size_t closed = 0;
  std::vector<std::thread::id> threads;

  static std::function<void(int)> Into(const std::shared_ptr<HeldClose>& held) {
    return [held](int fd) {
      std::unique_lock lock(held->m);
      held->threads.push_back(std::this_thread::get_id());
      held->cv.wait(lock, [&] { return held->released; });
      close(fd);
      ++held->closed;
      held->cv.notify_all();
    };
  }
  void Release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  void AwaitClosed(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return closed >= n; });
  }
};

TEST_F(StatusSocketTest, AStuckCloseHoldsUpNeitherTheAnswersNorTheServingThread) {
  const auto held = std::make_shared<HeldClose>();
  StatusSocket server = StatusSocket::Bind(Path(), HeldClose::Into(held));
  ASSERT_GE(server.fd(), 0) << server.reason();
  const int fd = ConnectTo(Path());
  ASSERT_GE(fd, 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  auto answers = [&] {
    int n = 0;
    char reply[8];
    while (recv(pair[0], reply, sizeof reply, MSG_DONTWAIT) == 2) ++n;
    return n;
  };

  // The first reply descriptor's close hangs; the next request is still answered.
  ASSERT_TRUE(SendStatusRequest(fd, pair[1]));
  EXPECT_EQ(server.Serve([] { return "{}"; }), 1);
  constexpr std::size_t kMany = FdCloser::kQueued + 6;
  ASSERT_TRUE(SendRequestWith(fd, pair[1], kMany));
  EXPECT_EQ(server.Serve([] { return "{}"; }), 1);
  EXPECT_EQ(answers(), 2);

  // With that many not yet closed, the next request is left in the socket.
  ASSERT_TRUE(SendStatusRequest(fd, pair[1]));
  EXPECT_EQ(server.Serve([] { return "{}"; }), 0);
  EXPECT_TRUE(server.Full());
  EXPECT_EQ(answers(), 0);

  held->Release();
  held->AwaitClosed(1 + kMany);
  EXPECT_EQ(server.Serve([] { return "{}"; }), 1);
  EXPECT_FALSE(server.Full());
  EXPECT_EQ(answers(), 1);
  held->AwaitClosed(2 + kMany);
  {
    std::lock_guard lock(held->m);
    for (const auto& id : held->threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  close(pair[0]);
  close(pair[1]);
  close(fd);
}

// The program ends even with its closer stuck: the socket's end does not wait
// for it (the thread is left to end with the program).
TEST_F(StatusSocketTest, ItsEndDoesNotWaitForAStuckClose) {
  const auto held = std::make_shared<HeldClose>();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  {
    StatusSocket server = StatusSocket::Bind(Path(), HeldClose::Into(held));
    ASSERT_GE(server.fd(), 0) << server.reason();
    const int fd = ConnectTo(Path());
    ASSERT_TRUE(SendStatusRequest(fd, pair[1]));
    close(fd);
    EXPECT_EQ(server.Serve([] { return "{}"; }), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(Path()));
  // Then the reply descriptor and the socket itself are closed after all.
  held->Release();
  held->AwaitClosed(2);
  close(pair[0]);
  close(pair[1]);
}

// With real descriptors: each one sent along, the reply's and any other, is
// closed soon after, here seen as the peer's hang-up.
TEST_F(StatusSocketTest, EveryDescriptorSentAlongIsClosed) {
  StatusSocket server = StatusSocket::Bind(Path());
  ASSERT_GE(server.fd(), 0) << server.reason();
  const int fd = ConnectTo(Path());
  ASSERT_GE(fd, 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_TRUE(SendRequestWith(fd, pair[1], 3));
  close(pair[1]);
  EXPECT_EQ(server.Serve([] { return "{}"; }), 1);
  char reply[8];
  EXPECT_EQ(recv(pair[0], reply, sizeof reply, 0), 2);
  pollfd p{pair[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);  // the bound only for a failure
  EXPECT_TRUE(p.revents & POLLHUP);
  close(pair[0]);
  close(fd);
}

TEST(StatusPaths, TheSessionFirstThenTheUserThenTheSystem) {
  EXPECT_EQ(
      StatusPathsToAsk("/run/user/7", "_0"),
      (std::vector<std::string>{"/run/user/7/zr806-status-_0.sock", "/run/user/7/zr806-status.sock",
                                "/run/user/7/zr806-status/zr806-status.sock",
                                "/run/zr806-status/zr806-status.sock"}));
  EXPECT_EQ(StatusPathsToAsk(nullptr, ""),
            std::vector<std::string>{"/run/zr806-status/zr806-status.sock"});
  EXPECT_EQ(HeadlessStatusPath("/run/zr806-status:/run/other", "/run/user/7"),
            "/run/zr806-status/zr806-status.sock");
  EXPECT_EQ(HeadlessStatusPath(nullptr, "/run/user/7"), "/run/user/7/zr806-status.sock");
  EXPECT_EQ(HeadlessStatusPath(nullptr, "relative"), "");
}

}  // namespace
}  // namespace zr806
