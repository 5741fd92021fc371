// Stand-in for /dev/port, preloaded into a program that opens it (a machine here
// has none): the board's two ports are answered by a simulated board following
// the PC's clock, and no other port is reached, since there is none. Read at
// load, before a program clears its environment:
//   ZR806_PORT_STANDIN_BASE  the board's first port, decimal or 0x hex (default 0x300)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backends/sim/sim_board.h"
#include "platform/failure.h"
#include "platform/monotonic.h"

namespace {

off_t base = 0x300;
int standinFd = -1;
std::mutex lock;  // the service polls on one thread, but nothing here promises it
const zr806::SteadyClock mono;
std::unique_ptr<zr806::SimBoard> board;

__attribute__((constructor)) void ReadBase() {
  if (const char* text = std::getenv("ZR806_PORT_STANDIN_BASE"))
    base = std::strtol(text, nullptr, 0);
}

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The device: one file of its own, so that its inode holds still between a look
// and an open, and locks on the board's ports work as on the device.
int Device() {
  static const int fd = memfd_create("zr806-port-standin", MFD_CLOEXEC);
  return fd;
}

int Open(const char* path, int flags, mode_t mode, const char* real) {
  using OpenFn = int (*)(const char*, int, ...);
  if (std::strcmp(path, "/dev/port") != 0) return Next<OpenFn>(real)(path, flags, mode);
  const std::lock_guard<std::mutex> hold(lock);
  if (Device() < 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(Device());
  const int fd = Next<OpenFn>(real)(self.c_str(), flags, mode);
  if (fd < 0) return -1;
  standinFd = fd;
  if (!board)
    board = std::make_unique<zr806::SimBoard>(zr806::SimBoard::Source(std::nullopt, mono));
  return fd;
}

mode_t ModeOf(int flags, va_list args) {
  const bool takesMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  return takesMode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The register a port is, or -1.
int RegisterAt(int fd, off_t port) {
  if (fd < 0 || fd != standinFd) return -1;
  return port == base ? 0 : port == base + 1 ? 1 : -1;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open(path, flags, mode, "open");
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open(path, flags, mode, "open64");
}

int stat(const char* path, struct stat* st) {
  if (std::strcmp(path, "/dev/port") == 0) return Device() < 0 ? -1 : fstat(Device(), st);
  using Fn = int (*)(const char*, struct stat*);
  return Next<Fn>("stat")(path, st);
}
int stat64(const char* path, struct stat64* st) {
  if (std::strcmp(path, "/dev/port") == 0) return Device() < 0 ? -1 : fstat64(Device(), st);
  using Fn = int (*)(const char*, struct stat64*);
  return Next<Fn>("stat64")(path, st);
}

int close(int fd) {
  if (fd >= 0 && fd == standinFd) standinFd = -1;
  using Fn = int (*)(int);
  return Next<Fn>("close")(fd);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  if (const int r = RegisterAt(fd, offset); r >= 0 && n == 1) {
    const std::lock_guard<std::mutex> hold(lock);
    *static_cast<unsigned char*>(buf) = static_cast<unsigned char>(board->ReadRegister(r));
    return 1;
  }
  using Fn = ssize_t (*)(int, void*, size_t, off_t);
  return Next<Fn>("pread")(fd, buf, n, offset);
}
ssize_t pread64(int fd, void* buf, size_t n, off_t offset) { return pread(fd, buf, n, offset); }

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (const int r = RegisterAt(fd, offset); r >= 0 && n == 1) {
    const std::lock_guard<std::mutex> hold(lock);
    board->WriteRegister(r, *static_cast<const unsigned char*>(buf));
    return 1;
  }
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  return Next<Fn>("pwrite")(fd, buf, n, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  return pwrite(fd, buf, n, offset);
}

}  // extern "C"
