// The service's socket side and the program's link to it, in one process: the
// service on a thread, the link driven by the test on a manual clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "access/access_listener.h"
#include "access/access_server.h"
#include "backends/service/service_link.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// The service on a scripted board, serving on its own thread until stopped.
class Service {
 public:
  explicit Service(const std::string& path, access::ServeLimits limits = {})
      : path_(path), limits_(limits) {
    Start();
  }
  ~Service() { Stop(); }
  void Start() {
    stop_ = false;
    listenFd_ = access::ListenAt(path_, getgid());
    thread_ = std::thread([this] {
      access::Serve(listenFd_, {getgid(), "test"}, server_, stop_, limits_);
    });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    close(Connect(path_));  // wakes its poll
    thread_.join();
    close(listenFd_);
    unlink(path_.c_str());
  }
  fake::ScriptedBoard board;
  std::thread& thread() { return thread_; }

 private:
  std::string path_;
  access::ServeLimits limits_;
  fake::ManualClock mono_;
  fake::RecordingClock clock_;
  access::AccessServer server_{board, clock_, mono_};
  std::atomic<bool> stop_{false};
  int listenFd_ = -1;
  std::thread thread_;
};

class AccessSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zr806-access-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    path_ = dir_ + "/access.sock";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  bool Told(const std::string& part) const {
    for (const auto& m : notices_.messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  std::string dir_, path_;
  fake::ManualClock mono_;
  fake::CollectingNotices notices_;
};

TEST_F(AccessSocket, AMalformedClientIsDroppedAndTheOwnerGoesOn) {
  Service service(path_);
  service.board.reg[0] = 0x82;
  ServiceLink link(path_, mono_, notices_);
  ServiceBoard board(std::shared_ptr<ServiceLink>(&link, [](ServiceLink*) {}));
  board.BoardOpen();
  ASSERT_EQ(board.ReadRegister(0), 0x82);

  for (std::size_t size : {std::size_t{3}, std::size_t{300}}) {
    const int raw = Connect(path_);
    const std::string junk(size, '\x03');
    ASSERT_EQ(send(raw, junk.data(), junk.size(), 0), static_cast<ssize_t>(size));
    char byte;
    EXPECT_EQ(recv(raw, &byte, 1, 0), 0) << size << " bytes: the service should hang up";
    close(raw);
  }
  EXPECT_EQ(board.ReadRegister(0), 0x82);
  EXPECT_THROW(board.ReadRegister(2), Failure);  // refused, the connection stays
  EXPECT_EQ(board.ReadRegister(1), 0);
  EXPECT_TRUE(notices_.messages.empty());
}

// Whether the service hung up on `fd` within `within`.
bool HungUp(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(AccessSocket, AClientOtherThanTheOwnerThatSaysNothingIsDropped) {
  Service service(path_, {.silent = 300ms});
  ServiceLink owner(path_, mono_, notices_);
  ServiceBoard board(std::shared_ptr<ServiceLink>(&owner, [](ServiceLink*) {}));
  board.BoardOpen();
  const int mute = Connect(path_);
  const int once = Connect(path_);  // one request, refused, then nothing
  const auto open = access::Encode(access::RequestFor(access::Op::Open));
  ASSERT_EQ(send(once, open.data(), open.size(), 0), static_cast<ssize_t>(open.size()));
  EXPECT_TRUE(HungUp(mute, 3s));
  char reply[access::kMaxMessage];
  EXPECT_GT(recv(once, reply, sizeof reply, 0), 0);
  EXPECT_TRUE(HungUp(once, 3s));
  close(mute);
  close(once);
  EXPECT_EQ(board.ReadRegister(0), 0) << "the owner, as quiet as the others, stays";
}

TEST_F(AccessSocket, OutOfDescriptorsTheListenerRestsAndThenAcceptsAgain) {
  Service service(path_);
  const int waiting = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // The next descriptor is past the limit: the service cannot accept.
  const int next = dup(0);
  close(next);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
  ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  clockid_t cpu{};
  ASSERT_EQ(pthread_getcpuclockid(service.thread().native_handle(), &cpu), 0);
  auto used = [&] {
    timespec t{};
    clock_gettime(cpu, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto before = used();
  std::this_thread::sleep_for(500ms);
  const auto spent = used() - before;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(spent, 100ms) << "the service spun on the connection it could not accept";

  const auto open = access::Encode(access::RequestFor(access::Op::Open));
  ASSERT_EQ(send(waiting, open.data(), open.size(), 0), static_cast<ssize_t>(open.size()));
  pollfd p{waiting, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 3000), 1) << "not served once descriptors were free";
  close(waiting);
}

TEST_F(AccessSocket, TheNextClientIsToldWhoHoldsTheBoardAndTakesItWhenTheHolderGoes) {
  Service service(path_);
  auto first = std::make_unique<ServiceLink>(path_, mono_, notices_);
  first->Open();
  ServiceLink second(path_, mono_, notices_);
  EXPECT_THROW(second.Open(), Failure);
  EXPECT_TRUE(Told("held by process " + std::to_string(getpid()))) << notices_.messages.at(0);
  first.reset();  // its connection closes
  EXPECT_THROW(second.Call(access::RequestFor(access::Op::Read)), Failure) << "once a second";
  // The service sees the hang-up on its own thread: retried as the panel would.
  bool took = false;
  for (int i = 0; i < 200 && !took; ++i) {
    mono_.Advance(1s);
    try {
      took = second.Call(access::RequestFor(access::Op::Read)).status == access::Status::Ok;
    } catch (const Failure&) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(took);
  EXPECT_TRUE(Told("has the board again"));
}

TEST_F(AccessSocket, TheLinkComesBackOnceASecondAfterTheServiceWasGone) {
  Service service(path_);
  ServiceLink link(path_, mono_, notices_);
  ServiceBoard board(std::shared_ptr<ServiceLink>(&link, [](ServiceLink*) {}));
  ServiceClock clock(std::shared_ptr<ServiceLink>(&link, [](ServiceLink*) {}));
  board.BoardOpen();
  service.Stop();
  EXPECT_THROW(board.ReadRegister(0), Failure);
  ASSERT_EQ(notices_.messages.size(), 1u);
  EXPECT_TRUE(Told("lost the access service")) << notices_.messages[0];
  for (int i = 0; i < 5; ++i) EXPECT_THROW(board.ReadRegister(0), Failure);
  mono_.Advance(1s);
  EXPECT_THROW(board.ReadRegister(0), Failure);  // still gone: not running
  EXPECT_EQ(notices_.messages.size(), 1u) << "told once: " << notices_.messages.back();
  EXPECT_EQ(clock.SetLocalTimeOfDay({1, 2, 3}, mono_.Now()).kind, SetResult::Kind::NotSet);

  service.Start();
  mono_.Advance(999ms);
  EXPECT_THROW(board.ReadRegister(0), Failure);
  mono_.Advance(1ms);
  EXPECT_EQ(board.ReadRegister(0), 0);
  EXPECT_TRUE(Told("has the board again"));
  // The service accepts no set before it has relayed a frame: refused, with its reason.
  const SetResult set = clock.SetLocalTimeOfDay({1, 2, 3}, mono_.Now());
  EXPECT_EQ(set.kind, SetResult::Kind::Refused);
  EXPECT_NE(set.reason.find("no frame"), std::string::npos) << set.reason;
}

TEST_F(AccessSocket, AServiceThatDoesNotAnswerFailsTheCallWithinItsDeadline) {
  // A socket that takes connections and never answers.
  const int mute = access::ListenAt(path_, getgid());
  ServiceLink link(path_, mono_, notices_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(link.Open(), Failure);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 500ms);
  EXPECT_TRUE(Told("did not answer in time"));
  close(mute);
}

TEST_F(AccessSocket, AStaleSocketIsReplacedAndNothingElseIsTouched) {
  close(access::ListenAt(path_, getgid()));  // left behind, as by a killed service
  const int fd = access::ListenAt(path_, getgid());
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, getgid());
  close(fd);
  unlink(path_.c_str());

  std::ofstream(path_) << "not a socket";
  EXPECT_THROW(access::ListenAt(path_, getgid()), Failure);
  std::ifstream kept(path_);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "not a socket");
}

TEST_F(AccessSocket, NoServiceSaysWhatToDo) {
  ServiceLink link(path_, mono_, notices_);
  EXPECT_THROW(link.Open(), Failure);
  EXPECT_TRUE(Told("systemctl enable --now zr806-access.socket")) << notices_.messages.at(0);
}

}  // namespace
}  // namespace zr806
