#include "backends/linux/status_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

namespace zr806 {
namespace {

using namespace std::chrono_literals;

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
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strcpy(to.sun_path, Path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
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
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strcpy(to.sun_path, Path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  for (int i = 0; i < 10; ++i) ASSERT_GT(send(fd, "junk", 4, MSG_DONTWAIT), 0);
  EXPECT_EQ(server.Serve([] { return "{}"; }), 0);
  EXPECT_TRUE(server.Full());
  EXPECT_EQ(server.Serve([] { return "{}"; }), 0);
  EXPECT_FALSE(server.Full());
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
