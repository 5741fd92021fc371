// What the access service gives up once its board is open, tried in a child
// process that confines itself to a stand-in for /dev/port.
#include "backends/linux/confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/io.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace zr806 {
namespace {

// Runs `body` in a child and returns its exit status.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool Refused(long result) { return result < 0 && errno == EPERM; }

// In the child: the port file opened and the filter on it, or -100 (no open) or
// -101 (no filter).
int OpenConfined(const char* path) {
  const int fd = open(path, O_RDWR);
  if (fd < 0) return -100;
  try {
    ConfineToPort(PortDevice{fd, 0x300});
  } catch (...) {
    return -101;
  }
  return fd;
}

TEST(Confinement, OnlyTheBoardsTwoPortsAreLeft) {
  char path[] = "/tmp/zr806-port-XXXXXX";
  const int made = mkstemp(path);
  ASSERT_GE(made, 0);
  ASSERT_EQ(ftruncate(made, 0x400), 0);
  close(made);
  const int status = InChild([&] {
    const int fd = OpenConfined(path);
    if (fd < 0) return -fd;
    char byte = 0;
    int failed = 0;
    int step = 0;
    const auto expect = [&](bool ok) {
      ++step;
      if (!ok && !failed) failed = step;
    };
    expect(pread(fd, &byte, 1, 0x300) == 1);       // 1: status
    expect(pread(fd, &byte, 1, 0x301) == 1);       // 2: data
    expect(pwrite(fd, &byte, 1, 0x300) == 1);      // 3: acknowledge
    expect(Refused(pread(fd, &byte, 1, 0x302)));   // 4: base + 2
    expect(Refused(pread(fd, &byte, 1, 0x2ff)));   // 5: below base
    expect(Refused(pwrite(fd, &byte, 1, 0x301)));  // 6: the data register
    expect(Refused(read(fd, &byte, 1)));           // 7
    expect(Refused(write(fd, &byte, 1)));          // 8
    expect(Refused(lseek(fd, 0x302, SEEK_SET)));   // 9
    iovec v{&byte, 1};
    expect(Refused(preadv(fd, &v, 1, 0x302)));           // 10
    expect(Refused(dup(fd)));                            // 11
    expect(Refused(fcntl(fd, F_DUPFD_CLOEXEC, 0)));      // 12
    expect(Refused(open(path, O_RDWR)));                 // 13: a reopen
    expect(Refused(open("/proc/self/fd/0", O_RDONLY)));  // 14
    expect(Refused(ioperm(0x300, 3, 1)));                // 15
    expect(Refused(iopl(3)));                            // 16
    // What the service does besides is left alone.
    int pair[2];
    expect(pipe(pair) == 0 && write(pair[1], "x", 1) == 1 && read(pair[0], &byte, 1) == 1);  // 17
    return failed;
  });
  unlink(path);
  EXPECT_EQ(status, 0) << "step " << status << " (100: no stand-in, 101: no filter)";
}

TEST(Confinement, RightsDroppedAreGoneForGood) {
  const int status = InChild([] {
    try {
      DropCapabilities({CAP_SYS_RAWIO});
    } catch (...) {
      return 1;
    }
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("CapEff:", 0) == 0 || line.rfind("CapPrm:", 0) == 0 ||
          line.rfind("CapAmb:", 0) == 0)
        if ((std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_RAWIO) & 1) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A stand-in for /dev/port, removed with the fixture.
class PortFile {
 public:
  PortFile() {
    const int made = mkstemp(path_);
    if (made >= 0 && ftruncate(made, 0x400) == 0) ok_ = true;
    if (made >= 0) close(made);
  }
  ~PortFile() { unlink(path_); }
  const char* path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  char path_[32] = "/tmp/zr806-port-XXXXXX";
  bool ok_ = false;
};

// On /dev/port a count is a number of ports: 64 bytes at base are base..base+63.
TEST(Confinement, AReadOrWriteOfMoreThanOnePortIsRefused) {
  PortFile file;
  ASSERT_TRUE(file.ok());
  const int status = InChild([&] {
    const int fd = OpenConfined(file.path());
    if (fd < 0) return -fd;
    char bytes[64] = {1};
    if (!Refused(pread(fd, bytes, 64, 0x300))) return 1;
    if (!Refused(pread(fd, bytes, 2, 0x300))) return 2;
    if (!Refused(pwrite(fd, bytes, 8, 0x300))) return 3;
    if (!Refused(pread(fd, bytes, 0, 0x300))) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0) << "step " << status;
}

// Sends `fd` over a socket pair to this process itself: the copy's number, or
// where it failed (-2: sendmsg, -3: recvmsg).
int PassedThrough(int fd) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) return -1;
  char c = 'x';
  iovec v{&c, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  m.msg_control = space;
  m.msg_controllen = sizeof space;
  cmsghdr* h = CMSG_FIRSTHDR(&m);
  h->cmsg_level = SOL_SOCKET;
  h->cmsg_type = SCM_RIGHTS;
  h->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(h), &fd, sizeof fd);
  if (sendmsg(pair[0], &m, 0) != 1) return -2;
  msghdr r{};
  alignas(cmsghdr) char back[CMSG_SPACE(sizeof(int))] = {};
  r.msg_iov = &v;
  r.msg_iovlen = 1;
  r.msg_control = back;
  r.msg_controllen = sizeof back;
  if (recvmsg(pair[1], &r, 0) != 1) return -3;
  int out = -1;
  if (const cmsghdr* got = CMSG_FIRSTHDR(&r)) std::memcpy(&out, CMSG_DATA(got), sizeof out);
  return out;
}

// A copy under another number would escape every rule on the port's number.
TEST(Confinement, NoCopyOfThePortsDescriptorCanBeHad) {
  PortFile file;
  ASSERT_TRUE(file.ok());
  const int status = InChild([&] {
    const int fd = OpenConfined(file.path());
    if (fd < 0) return -fd;
    char byte = 0;
    const int copy = PassedThrough(fd);
    if (copy >= 0 && pread(copy, &byte, 1, 0x302) == 1) return 1;
    if (copy != -2) return 2;  // sendmsg alone is refused: a copy sent to another process
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    const int got = pidfd >= 0 ? static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0)) : -1;
    if (got >= 0 && pread(got, &byte, 1, 0x302) == 1) return 3;
    if (!Refused(pidfd)) return 4;
    if (!Refused(dup2(fd, 50)) || !Refused(dup3(fd, 51, 0)) || !Refused(fcntl(fd, F_DUPFD, 0)))
      return 5;
    // recvmsg by itself, on a socket that holds a plain message.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0 || send(pair[0], "x", 1, 0) != 1) return 6;
    iovec v{&byte, 1};
    msghdr r{};
    r.msg_iov = &v;
    r.msg_iovlen = 1;
    if (!Refused(recvmsg(pair[1], &r, 0))) return 7;
    if (recv(pair[1], &byte, 1, 0) != 1) return 8;  // what the service uses is left
    return 0;
  });
  EXPECT_EQ(status, 0) << "step " << status;
}

}  // namespace
}  // namespace zr806
