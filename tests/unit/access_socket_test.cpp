// The service's socket side and the program's link to it, in one process: the
// members' side on a thread, frames pushed by the test as the poll loop would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "access/access_listener.h"
#include "access/access_server.h"
#include "backends/service/service_link.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;

// The caller owns the returned descriptor and closes it. SOCK_SEQPACKET keeps message boundaries,
// so one send arrives as one request. A failed connect only records a test failure, and the
// descriptor is still returned.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Whether the service hung up on `fd` within `within`.
bool HungUp(int fd, MonoTime within = 3s) {
  pollfd p{fd, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (poll(&p, 1, 50) > 0) {
      char b[300];
      const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

// The members' side on a real socket, with the real monotonic clock.
class Service {
 public:
  Service(const std::string& path, access::ServeLimits limits = {})
      : path_(path), listenFd_(access::ListenAt(path, getgid())) {
    thread_ = std::thread([this, limits] {
      access::Serve(listenFd_, {getgid(), "test"}, server_, pipe_.reader(), stop_, limits);
    });
  }
  ~Service() {
    stop_ = true;
    pipe_.CloseWriter();
    thread_.join();
    close(listenFd_);
    unlink(path_.c_str());
  }
  // A frame that ended just now, as the reader would push it.
  ServedFrame Push(int seconds) {
    const ServedFrame f{
        {9, 0, seconds}, mono.Now(), ++sequence_, true, mono.SinceBoot() - mono.Now()};
    pipe_.Push(f);
    return f;
  }
  SteadyClock mono;
  fake::RecordingClock clock;

 private:
  std::string path_;
  int listenFd_;
  access::AccessServer server_{clock, mono};
  access::FramePipe pipe_;
  std::atomic<bool> stop_{false};
  std::uint32_t sequence_ = 0;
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
  // Waits on the link's descriptor as the loop does, until `done` or 3 s.
  template <typename Done>
  bool Pump(ServiceLink& link, Done done) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      pollfd p{link.Descriptor(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) link.Readable();
    }
    return done();
  }
  std::string dir_, path_;
  SteadyClock mono_;
  fake::CollectingNotices notices_;
};

TEST_F(AccessSocket, FramesReachTheMemberAndTheHoldersSetIsTheServicesFrame) {
  Service service(path_);
  auto link = std::make_shared<ServiceLink>(path_, mono_, notices_);
  ServiceClock clock(link);
  std::vector<ServedFrame> got;
  link->OnFrame([&](const ServedFrame& f) { got.push_back(f); });
  link->Open();
  std::this_thread::sleep_for(50ms);  // its hello in before the frame
  const ServedFrame pushed = service.Push(7);
  ASSERT_TRUE(Pump(*link, [&] { return !got.empty(); })) << "no frame came";
  EXPECT_EQ(got[0].sequence, pushed.sequence);
  EXPECT_EQ(got[0].end, pushed.end);

  // Another member asks first for a set that is not due: refused, it holds
  // nothing; its set that is taken holds the clock.
  auto other = std::make_shared<ServiceLink>(path_, mono_, notices_);
  std::vector<SetResult::Kind> linkAnswers, otherAnswers;
  link->OnAnswer([&](const SetResult& r) { linkAnswers.push_back(r.kind); });
  other->OnAnswer([&](const SetResult& r) { otherAnswers.push_back(r.kind); });
  other->Open();
  ASSERT_TRUE(Pump(*other, [&] { return other->last().has_value(); }) ||
              (service.Push(8), Pump(*link, [&] { return got.size() == 2; }) &&
                                    Pump(*other, [&] { return other->last().has_value(); })));
  EXPECT_EQ(ServiceClock(other).SetLocalTimeOfDay(other->last()->time, mono_.Now()).kind,
            SetResult::Kind::Set)
      << "asked";
  ASSERT_TRUE(Pump(*other, [&] { return Told("did not set the clock"); }));
  const MonoTime due = other->last()->end + 650ms;
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(due + 1ms));
  ServiceClock(other).SetLocalTimeOfDay(other->last()->time, due);
  ASSERT_TRUE(Pump(*other, [&] { return other->refusal().empty(); })) << other->refusal();
  // The answers, as the status counts them: asked is not made.
  EXPECT_EQ(otherAnswers, (std::vector{SetResult::Kind::Refused, SetResult::Kind::Set}));

  // The first member is told who holds it; once that one goes, its set is taken.
  clock.SetLocalTimeOfDay(link->last()->time, link->last()->end + 650ms);
  ASSERT_TRUE(Pump(*link, [&] { return Told("held by process"); })) << notices_.messages.back();
  // Another member keeping the clock is healthy: a line, not an alarm.
  EXPECT_EQ(notices_.severities.back(), Severity::Info);
  EXPECT_TRUE(link->heldBy());
  EXPECT_EQ(linkAnswers, std::vector{SetResult::Kind::NotSet});
  other.reset();
  const ServedFrame next = service.Push(9);
  ASSERT_TRUE(Pump(*link, [&] { return link->last()->sequence == next.sequence; }));
  const MonoTime due2 = next.end + 650ms;
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(due2 + 1ms));
  clock.SetLocalTimeOfDay(next.time, due2);
  // Asked again before that answer is read: refused (set already), and each
  // answer goes to its own asking, in order.
  clock.SetLocalTimeOfDay(next.time, due2);
  ASSERT_TRUE(Pump(*link, [&] { return linkAnswers.size() == 3; }));
  EXPECT_EQ(linkAnswers[1], SetResult::Kind::Set);
  EXPECT_EQ(linkAnswers[2], SetResult::Kind::Refused);
  ASSERT_EQ(service.clock.sets.size(), 2u);
  EXPECT_EQ(service.clock.sets[1].tod.seconds, 9);
  EXPECT_EQ(service.clock.sets[1].due, due2);
}

TEST_F(AccessSocket, ASilentMemberAFullQueueAndTooManyConnectionsAreDropped) {
  access::ServeLimits limits;
  limits.hello = 200ms;
  limits.perUser = 3;
  Service service(path_, limits);
  const int silent = Connect(path_);
  EXPECT_TRUE(HungUp(silent)) << "no hello, yet kept";
  close(silent);

  // One member reads nothing: after a few frames it is gone, and the reader gets every frame.
  auto reader = std::make_shared<ServiceLink>(path_, mono_, notices_);
  int frames = 0;
  reader->OnFrame([&](const ServedFrame&) { ++frames; });
  reader->Open();
  const int stuck = Connect(path_);
  const auto hello = access::Encode(access::RequestFor(access::Op::Hello));
  ASSERT_EQ(send(stuck, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
  std::this_thread::sleep_for(50ms);
  int pushed = 0;
  bool dropped = false;
  for (; pushed < 200 && !dropped; ++pushed) {
    service.Push(pushed % 60);
    Pump(*reader, [&] { return frames == pushed + 1; });
    pollfd p{stuck, 0, 0};
    dropped = poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
  }
  EXPECT_TRUE(dropped) << "a member taking no frames was kept for " << pushed;
  EXPECT_EQ(frames, pushed);
  close(stuck);

  // At most perUser connections of one user: the next is closed at once.
  int fds[3];
  for (int& fd : fds) fd = Connect(path_);  // with the reader: one too many
  EXPECT_TRUE(HungUp(fds[2], 1s));
  for (int fd : fds) close(fd);
}

TEST_F(AccessSocket, TheSocketIsMadeWhereNoOneCanReachItFirstAndAStaleOneIsReplaced) {
  close(access::ListenAt(path_, getgid()));  // left behind, as by a killed service
  const int fd = access::ListenAt(path_, getgid());
  struct stat st {};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, getgid());
  close(fd);
  unlink(path_.c_str());
  // Nothing of the private folder it was bound in stays.
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir_ + ")\"").c_str()), 0);

  std::ofstream(path_) << "not a socket";
  EXPECT_THROW(access::ListenAt(path_, getgid()), Failure);
  std::ifstream kept(path_);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "not a socket");
}

// In a folder others may write, without the sticky bit, they could move the
// private folder away between its calls and put their own there: refused, as is
// a folder of another user's. With the sticky bit (/tmp) it is made.
TEST_F(AccessSocket, NoSocketIsMadeInAFolderOthersMayRearrange) {
  const struct {
    mode_t mode;
    uid_t owner;
    bool made;
  } cases[] = {
      {0777, 0, false}, {0770, 0, false}, {01777, 0, true}, {0755, 0, true}, {0755, 4321, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(dir_.c_str(), c.mode), 0);
    ASSERT_EQ(chown(dir_.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    int fd = -1;
    if (c.made) {
      EXPECT_NO_THROW(fd = access::ListenAt(path_, getgid())) << std::oct << c.mode;
    } else {
      EXPECT_THROW(fd = access::ListenAt(path_, getgid()), Failure) << std::oct << c.mode;
    }
    if (fd >= 0) close(fd);
    unlink(path_.c_str());
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir_ + ")\"").c_str()), 0) << std::oct << c.mode;
  }
  ASSERT_EQ(chown(dir_.c_str(), 0, static_cast<gid_t>(-1)), 0);
}

// One user's nonblocking connects can fill a listener's queue for a moment: the
// link tries again for about 50 ms rather than take the service for gone, and
// says what it is when the queue stays full.
TEST_F(AccessSocket, AFullQueueOfConnectionsIsTriedAgainAndToldForWhatItIs) {
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> flood;
  for (int i = 0; i < 64; ++i) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      close(fd);
      break;
    }
    flood.push_back(fd);
  }
  ASSERT_LT(flood.size(), 64u) << "the queue never filled";
  {
    ServiceLink link(path_, mono_, notices_);
    EXPECT_THROW(link.Open(), Failure);
    EXPECT_TRUE(Told("queue of connections stayed full")) << notices_.messages.at(0);
    EXPECT_FALSE(Told("not running"));
  }
  // The service takes one while the link tries: it connects.
  std::thread accepting([&] {
    std::this_thread::sleep_for(15ms);
    close(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  });
  ServiceLink link(path_, mono_, notices_);
  EXPECT_NO_THROW(link.Open());
  EXPECT_TRUE(link.connected());
  accepting.join();
  for (const int fd : flood) close(fd);
  close(listener);
}

// The service empties its queue at each wake: a burst of connects beyond its
// limits is all taken and closed, and the next member's connect goes through.
TEST_F(AccessSocket, TheServiceTakesEveryWaitingConnectionAtOnce) {
  Service service(path_);
  std::vector<int> burst;
  for (int i = 0; i < 200; ++i) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "connect " << i;
    burst.push_back(fd);
  }
  int hungUp = 0;
  for (const int fd : burst) hungUp += HungUp(fd, 20ms);
  EXPECT_GE(hungUp, 200 - 4) << "past one user's four";
  for (const int fd : burst) close(fd);
  ServiceLink link(path_, mono_, notices_);
  EXPECT_NO_THROW(link.Open());
}

TEST_F(AccessSocket, NoServiceSaysWhatToDoAndTheLinkComesBackByItself) {
  ServiceLink link(path_, mono_, notices_);
  EXPECT_THROW(link.Open(), Failure);
  EXPECT_TRUE(Told("systemctl enable --now zr806-access.socket")) << notices_.messages.at(0);
  Service service(path_);
  std::this_thread::sleep_for(ServiceLink::kRetry);
  link.Tick();
  EXPECT_TRUE(link.connected());
}

}  // namespace
}  // namespace zr806
