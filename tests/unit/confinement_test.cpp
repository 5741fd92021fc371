// What the access service gives up once its board is open, tried in a child
// process that confines itself to a stand-in for /dev/port.
#include "backends/linux/confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/io.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

TEST(Confinement, OnlyTheBoardsTwoPortsAreLeft) {
  char path[] = "/tmp/zr806-port-XXXXXX";
  const int made = mkstemp(path);
  ASSERT_GE(made, 0);
  ASSERT_EQ(ftruncate(made, 0x400), 0);
  close(made);
  const int status = InChild([&] {
    const int fd = open(path, O_RDWR);
    if (fd < 0) return 100;
    try {
      ConfineToPort(PortDevice{fd, 0x300});
    } catch (...) {
      return 101;
    }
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

}  // namespace
}  // namespace zr806
