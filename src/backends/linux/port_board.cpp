/*
 * Reads and writes single bytes of a device file at fixed offsets, each standing for a board
 * register. BoardOpen has to succeed first: it checks the kind of file, opens it, checks that it
 * is still the same one, tries for the lock, and only then stores the descriptor that register
 * access tests. Device problems go through one function that gives the notice and throws Failure;
 * a later BoardOpen starts again from the beginning.
 */
#include "backends/linux/port_board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/board_registers.h"
#include "platform/failure.h"
#include "posix/process_text.h"
#include "text/conversions.h"
#include "text/quoted.h"

namespace zr806 {
namespace {

constexpr const char* kDevPort = "/dev/port";
constexpr const char* kRetry = "; zr806 tries again every second";
constexpr const char* kService =
    ": let the access service hold the board (zr806-access(8)), or run zr806 as its system "
    "service (FORMS in zr806-board.conf(5))";

}  // namespace

// Each text is built from a member before it, so the order in which the header declares device_,
// shown_ and notOpen_ matters.
PortBoard::PortBoard(std::uint16_t base, std::string device, Notices& notices)
    : base_(base),
      device_(std::move(device)),
      shown_(Quoted(device_)),
      notOpen_("the board on " + shown_ + " is not open"),
      notices_(notices) {}

PortBoard::~PortBoard() {
  if (fd_ >= 0) close(fd_);
}

// Throws whether or not the latch lets the notice out. Callers rely on it not returning, and close
// a descriptor not yet stored in fd_ first.
void PortBoard::Fail(const std::string& problem) {
  told_.Tell(notices_, problem, Severity::Error);
  throw Failure(problem);
}

// Throws without a notice, and before the callers look whether the board is open. With base 0x300,
// register 1 is at offset 0x301.
off_t PortBoard::PortOf(std::int32_t r) const {
  if (r != board::kStatusRegister && r != board::kDataRegister)
    throw Failure("the board has no register " + std::to_string(r));
  return static_cast<off_t>(base_) + r;
}

std::string PortBoard::Name() const {
  return "the board at I/O port " + Hex(base_) + " on " + shown_;
}

std::string NotAPortDevice(const struct stat& file) {
  if (S_ISREG(file.st_mode)) return {};
  if (S_ISCHR(file.st_mode) && major(file.st_rdev) == 1 && minor(file.st_rdev) == 4) return {};
  if (S_ISCHR(file.st_mode))
    return "a character device (" + std::to_string(major(file.st_rdev)) + "," +
           std::to_string(minor(file.st_rdev)) + ") other than /dev/port (1,4)";
  if (S_ISBLK(file.st_mode)) return "a block device (a disk), not /dev/port";
  return "neither /dev/port nor a regular file";
}

void PortBoard::BoardOpen() {
  if (fd_ >= 0) return;
  // Looked at before the open (opening some devices acts) and again after it.
  struct stat before {};
  // A failed stat is not reported here: `before` stays zero and the open below names the error.
  if (stat(device_.c_str(), &before) == 0) {
    if (const std::string why = NotAPortDevice(before); !why.empty())
      Fail(shown_ + " is " + why + ": the board is never reached through it" + kRetry);
  }
  const int fd = open(device_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Kept at once, as building the text may change errno.
    const int error = errno;
    const std::string what = shown_ + ": " + std::strerror(error) + ", so the board at I/O port " +
                             Hex(base_) + " cannot be reached";
    switch (error) {
      case ENOENT:
        Fail(what +
             (device_ == kDevPort
                  ? ": the kernel needs CONFIG_DEVPORT (device node /dev/port, char 1,4)"
                  : ": check the device setting in the board config") +
             kRetry);
      case EACCES:
        Fail(what + ": the process needs write access to " + shown_ + " and CAP_SYS_RAWIO" +
             kService + kRetry);
      case EPERM:
        Fail(what + ": the process needs CAP_SYS_RAWIO, and the kernel must not be in lockdown" +
             kService + kRetry);
      default:
        Fail(what + kRetry);
    }
  }

  struct stat after {};
  // Device and inode must match the earlier look, so a name that came to mean another file in
  // between is caught even when that file is of an allowed kind.
  if (fstat(fd, &after) != 0 || !NotAPortDevice(after).empty() || after.st_ino != before.st_ino ||
      after.st_dev != before.st_dev) {
    close(fd);
    Fail(shown_ + " changed while it was opened: the board is never reached through it" + kRetry);
  }

  // Two programs on one board would drive one handshake and garble its fields.
  struct flock ports {};
  ports.l_type = F_WRLCK;
  ports.l_whence = SEEK_SET;
  ports.l_start = base_;
  ports.l_len = 2;
  // The lock belongs to the process, and closing a descriptor of this file gives it up.
  if (fcntl(fd, F_SETLK, &ports) != 0) {
    const int error = errno;
    if (error == EACCES || error == EAGAIN) {
      struct flock holder = ports;
      // Asked before the close, while there is a descriptor to ask through. The holder may have
      // let go since, and then 0 is passed as its process id.
      const bool known = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
      close(fd);
      Fail(Name() + " is in use by " + ProcessText(known ? holder.l_pid : 0) +
           "; this one leaves it alone and runs as with a missing board" + kRetry);
    }
    // Locks not kept here (some file system): the board still works.
    told_.Tell(notices_, shown_ + ": cannot lock the ports of the board at " + Hex(base_) + " (" +
                             std::strerror(error) + "); run no second zr806 on it");
  }
  fd_ = fd;
  told_.Clear();
}

void PortBoard::BoardClose() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

std::int32_t PortBoard::ReadRegister(std::int32_t r) {
  const off_t port = PortOf(r);
  if (fd_ < 0) Fail(notOpen_);  // polled every millisecond: no text built here
  unsigned char byte = 0;
  ssize_t n;
  // The offset goes with the call, so the file position plays no part; a read interrupted by a
  // signal is repeated.
  do n = pread(fd_, &byte, 1, port);
  while (n < 0 && errno == EINTR);
  if (n == 1) return byte;
  Fail(shown_ + ": reading I/O port " + Hex(static_cast<unsigned>(port)) +
       (n == 0 ? " gave no data" : std::string(" failed: ") + std::strerror(errno)));
}

void PortBoard::WriteRegister(std::int32_t r, std::int16_t v) {
  const off_t port = PortOf(r);
  if (fd_ < 0) Fail(notOpen_);  // polled every millisecond: no text built here
  // Both -1 and 0x1FF go out as 0xFF.
  const auto byte = static_cast<unsigned char>(v & 0xFF);
  ssize_t n;
  do n = pwrite(fd_, &byte, 1, port);
  while (n < 0 && errno == EINTR);
  if (n == 1) return;
  Fail(shown_ + ": writing I/O port " + Hex(static_cast<unsigned>(port)) +
       (n == 0 ? " took no data" : std::string(" failed: ") + std::strerror(errno)));
}

}  // namespace zr806
