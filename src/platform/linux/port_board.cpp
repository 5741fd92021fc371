/*
 * Reaches the board's registers as single bytes of a port device file, where the file offset is
 * the I/O port number. BoardOpen must succeed before ReadRegister or WriteRegister can work; until
 * then they throw Failure. BoardClose or the destructor gives the descriptor back.
 */
#include "platform/linux/port_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board_registers.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

constexpr const char* kDevPort = "/dev/port";

std::string Hex(unsigned value) {
  // Room for five hex digits: the highest port, 0xffff + 1, prints as 0x10000, seven characters
  // and the NUL.
  char text[8];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

PortBoard::PortBoard(std::uint16_t base, std::string device, Notices& notices)
    : base_(base),
      device_(std::move(device)),
      notOpen_("the board on " + device_ + " is not open"),
      notices_(notices) {}

PortBoard::~PortBoard() {
  if (fd_ >= 0) close(fd_);
}

// Throws on every call, but told_ passes on only the first problem until a successful BoardOpen
// clears it, so failing polls do not flood the user.
void PortBoard::Fail(const std::string& problem) {
  told_.Tell(notices_, problem);
  throw Failure(problem);
}

off_t PortBoard::PortOf(std::int32_t r) const {
  // Thrown directly, not through Fail: a wrong register number is no board condition to tell the
  // user about.
  if (r != board::kStatusRegister && r != board::kDataRegister)
    throw Failure("the board has no register " + std::to_string(r));
  return static_cast<off_t>(base_) + r;
}

void PortBoard::BoardOpen() {
  if (fd_ >= 0) return;
  fd_ = open(device_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ >= 0) {
    told_.Clear();
    return;
  }
  // Saved first, since building the text below may change errno.
  const int error = errno;
  const std::string what = device_ + ": " + std::strerror(error) + ", so the board at I/O port " +
                           Hex(base_) + " cannot be reached";
  switch (error) {
    case ENOENT:
      Fail(what + (device_ == kDevPort
                       ? ": the kernel needs CONFIG_DEVPORT (device node /dev/port, char 1,4)"
                       : ": check the device setting in the board config"));
    case EACCES:
      Fail(what + ": run zr806 as root with CAP_SYS_RAWIO");
    case EPERM:
      Fail(what + ": the process needs CAP_SYS_RAWIO, and the kernel must not be in lockdown");
    default:
      Fail(what);
  }
}

void PortBoard::BoardClose() {
  if (fd_ < 0) return;
  close(fd_);
  // Marks the board closed, so the destructor does not close the descriptor again and BoardOpen
  // can reopen it.
  fd_ = -1;
}

std::int32_t PortBoard::ReadRegister(std::int32_t r) {
  const off_t port = PortOf(r);
  if (fd_ < 0) Fail(notOpen_);  // polled every millisecond: no text built here
  unsigned char byte = 0;
  ssize_t n;
  do n = pread(fd_, &byte, 1, port);
  while (n < 0 && errno == EINTR);
  // An unsigned byte, 0 to 255, so it fits the caller's 16 bits.
  if (n == 1) return byte;
  Fail(device_ + ": reading I/O port " + Hex(static_cast<unsigned>(port)) +
       (n == 0 ? " gave no data" : std::string(" failed: ") + std::strerror(errno)));
}

void PortBoard::WriteRegister(std::int32_t r, std::int16_t v) {
  const off_t port = PortOf(r);
  if (fd_ < 0) Fail(notOpen_);  // polled every millisecond: no text built here
  // Only the low byte goes out: kAcknowledge, 128, is written as 0x80.
  const auto byte = static_cast<unsigned char>(v & 0xFF);
  ssize_t n;
  do n = pwrite(fd_, &byte, 1, port);
  while (n < 0 && errno == EINTR);
  if (n == 1) return;
  Fail(device_ + ": writing I/O port " + Hex(static_cast<unsigned>(port)) +
       (n == 0 ? " took no data" : std::string(" failed: ") + std::strerror(errno)));
}

}  // namespace zr806
