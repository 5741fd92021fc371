#include "backends/qt/panel_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "posix/unix_address.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;
using Outcome = PanelSocket::Outcome;

class RuntimeDir {
 public:
  RuntimeDir() {
    char name[] = "/tmp/zr806-runtime.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~RuntimeDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string socket() const { return path_ + "/zr806-panel-_7.sock"; }

 private:
  std::string path_;
};

// A second start while the first serves: the first shows its panel once and the
// second hears so; a start after the first has gone serves the session itself.
TEST(PanelSocket, SecondStartIsServedByTheFirst) {
  RuntimeDir dir;
  std::optional<PanelSocket> first(PanelSocket::Claim(dir.path(), "_7", 1s));
  ASSERT_EQ(first->outcome(), Outcome::kFirst) << first->reason();
  struct stat st {};
  ASSERT_EQ(lstat(dir.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = std::async(std::launch::async,
                           [&] { return PanelSocket::Claim(dir.path(), "_7", 20s).outcome(); });
  int shown = 0;
  while (second.wait_for(0s) != std::future_status::ready) {
    pollfd p{first->fd(), POLLIN, 0};
    if (poll(&p, 1, 10) > 0) first->Serve([&] { ++shown; });
  }
  EXPECT_EQ(second.get(), Outcome::kShownByOther);
  EXPECT_EQ(shown, 1);

  // A first that does not serve is not waited for without end.
  EXPECT_EQ(PanelSocket::Claim(dir.path(), "_7", 200ms).outcome(), Outcome::kOtherSilent);

  first.reset();
  EXPECT_NE(lstat(dir.socket().c_str(), &st), 0) << "the socket outlived its program";
  EXPECT_EQ(PanelSocket::Claim(dir.path(), "_7", 1s).outcome(), Outcome::kFirst);
}

// A first that is ending closes the connection without an answer; the start
// that asked serves the session once the first has gone.
TEST(PanelSocket, EndingFirstHandsTheSessionOver) {
  RuntimeDir dir;
  std::optional<PanelSocket> first(PanelSocket::Claim(dir.path(), "_7", 1s));
  ASSERT_EQ(first->outcome(), Outcome::kFirst);
  auto second =
      std::async(std::launch::async, [&] { return PanelSocket::Claim(dir.path(), "_7", 20s); });
  pollfd p{first->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1);
  first.reset();  // closes the waiting connection unanswered
  const PanelSocket next = second.get();
  EXPECT_EQ(next.outcome(), Outcome::kFirst) << next.reason();
}

// A program killed before it could remove its socket leaves a file nobody listens
// on: the next start takes the session over.
TEST(PanelSocket, StaleSocketIsTakenOver) {
  RuntimeDir dir;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const auto addr = UnixAddress(dir.socket());
  ASSERT_TRUE(addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  close(fd);
  const PanelSocket next = PanelSocket::Claim(dir.path(), "_7", 1s);
  EXPECT_EQ(next.outcome(), Outcome::kFirst) << next.reason();
}

// Only the user's own, closed runtime directory and socket are used.
TEST(PanelSocket, RefusesWhatIsNotTheUsers) {
  RuntimeDir dir;
  auto claim = [&](const std::string& runtime) { return PanelSocket::Claim(runtime, "_7", 200ms); };
  EXPECT_EQ(claim("").outcome(), Outcome::kUnavailable);
  EXPECT_EQ(claim("relative/dir").outcome(), Outcome::kUnavailable);
  EXPECT_EQ(PanelSocket::Claim(dir.path(), "", 200ms).reason(), "") << "no session, nothing to say";

  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(claim(dir.path()).outcome(), Outcome::kUnavailable);
  chmod(dir.path().c_str(), 0700);

  const std::string link = dir.path() + "-link";
  ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);
  EXPECT_EQ(claim(link).outcome(), Outcome::kUnavailable);
  unlink(link.c_str());

  // Not a socket where the socket goes: left alone.
  {
    std::FILE* f = std::fopen(dir.socket().c_str(), "w");
    std::fclose(f);
  }
  const PanelSocket onFile = claim(dir.path());
  EXPECT_EQ(onFile.outcome(), Outcome::kUnavailable);
  EXPECT_NE(onFile.reason().find("not this user's socket"), std::string::npos) << onFile.reason();
  EXPECT_TRUE(std::filesystem::exists(dir.socket()));
  unlink(dir.socket().c_str());

  if (geteuid() != 0) GTEST_SKIP() << "owners other than ours need root to make";
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(claim(dir.path()).outcome(), Outcome::kUnavailable);
  ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);

  const PanelSocket theirs = claim(dir.path());
  ASSERT_EQ(theirs.outcome(), Outcome::kFirst);
  ASSERT_EQ(lchown(dir.socket().c_str(), 65534, 65534), 0);
  EXPECT_EQ(claim(dir.path()).outcome(), Outcome::kUnavailable);
}

// The session's lock is held for a moment by each start; one held on is waited
// for no longer than the wait, and named with its holder. A first that cannot
// have it at its end leaves its socket for the next start to take over.
TEST(PanelSocket, HeldLockIsWaitedForBoundedAndNamed) {
  RuntimeDir dir;
  const std::string lockPath = dir.path() + "/zr806-panel-_7.lock";
  const int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const PanelSocket stuck = PanelSocket::Claim(dir.path(), "_7", 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(stuck.outcome(), Outcome::kLockHeld);
  EXPECT_EQ(stuck.reason().rfind("the session lock " + lockPath + " is held by process " +
                                     std::to_string(getpid()) + " (",
                                 0),
            0u)
      << stuck.reason();
  EXPECT_NE(stuck.reason().find("not let go within 300 ms"), std::string::npos) << stuck.reason();

  ASSERT_EQ(flock(held, LOCK_UN), 0);
  std::optional<PanelSocket> first(PanelSocket::Claim(dir.path(), "_7", 300ms));
  ASSERT_EQ(first->outcome(), Outcome::kFirst) << first->reason();
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(dir.socket()));
  ASSERT_EQ(flock(held, LOCK_UN), 0);
  EXPECT_EQ(PanelSocket::Claim(dir.path(), "_7", 300ms).outcome(), Outcome::kFirst);
  close(held);
}

TEST(PanelSocket, FlockHolderReadsTheKernelsTable) {
  const unsigned long dev = makedev(0, 0x1b);
  const struct {
    const char* table;
    long holder;
  } cases[] = {
      {"1: FLOCK  ADVISORY  WRITE 1234 00:1b:5678 0 EOF\n", 1234},
      {"1: POSIX  ADVISORY  WRITE 99 00:1b:5678 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 77 00:1c:5678 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 88 00:1b:56789 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 4321 00:1b:5678 0 EOF\n",
       4321},
      // A waiter is not the holder.
      {"1: -> FLOCK  ADVISORY  WRITE 55 00:1b:5678 0 EOF\n"
       "1: FLOCK  ADVISORY  WRITE 66 00:1b:5678 0 EOF\n",
       66},
      // Another PID namespace's holder, and no table at all.
      {"1: FLOCK  ADVISORY  WRITE 0 00:1b:5678 0 EOF\n", 0},
      {"", 0},
      {"garbage\n1: FLOCK\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FlockHolder(c.table, dev, 5678), c.holder) << c.table;
  EXPECT_EQ(FlockHolder("1: FLOCK  ADVISORY  WRITE 9 103:02:42 0 EOF\n", makedev(0x103, 2), 42), 9);
}

TEST(PanelSocket, SessionNameIsTheDisplay) {
  EXPECT_EQ(SessionName(":0", nullptr), "_0");
  EXPECT_EQ(SessionName(":0.1", "wayland-0"), "_0");
  EXPECT_EQ(SessionName("host.example:10.0", nullptr), "host.example_10");
  EXPECT_EQ(SessionName("", "wayland-1"), "wayland-1");
  EXPECT_EQ(SessionName(nullptr, "/run/x/../w"), "_run_x_.._w");
  EXPECT_EQ(SessionName(nullptr, ""), "");
}

}  // namespace
}  // namespace zr806
