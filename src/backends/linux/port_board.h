#pragma once
// The board on two I/O ports, reached through /dev/port: register r is port
// base + r, read and written as one byte at that offset of the device.
//
// One program per board: an open board holds a write lock on the device's bytes
// base and base+1, so a second program (on the same ports of the same device) is
// refused and told who holds them, while boards at other ports stay free.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/hardware_access.h"
#include "platform/notices.h"

namespace zr806 {

// Why a file of this kind must not be written as the board's ports, or empty:
// only /dev/port (char 1,4) or a regular file standing in for it. A typo naming a
// disk or a watchdog would have the board's writes go there, or its open alone
// arm the watchdog.
std::string NotAPortDevice(const struct stat& file);

class PortBoard final : public HardwareAccess {
 public:
  // `device` is /dev/port, or a file standing in for it. Problems are told once
  // on `notices`, with what to do about them, and again only after a good open.
  PortBoard(std::uint16_t base, std::string device, Notices& notices);
  ~PortBoard() override;
  PortBoard(const PortBoard&) = delete;
  PortBoard& operator=(const PortBoard&) = delete;

  // Opens the device for reading and writing and locks the board's two ports;
  // opening an open board does nothing. Fails when another process holds them.
  void BoardOpen() override;
  // Closing a closed board does nothing.
  void BoardClose() override;
  // The byte at port base + r, 0 to 255. Only registers 0 and 1 exist.
  std::int32_t ReadRegister(std::int32_t r) override;
  // Writes the low byte of v to port base + r.
  void WriteRegister(std::int32_t r, std::int16_t v) override;

  // "the board at I/O port 0x300 on "/dev/port"", for notices.
  std::string Name() const;
  // The open device (-1 when closed), and the offset of register 0 in it.
  int descriptor() const { return fd_; }
  std::uint16_t base() const { return base_; }

 private:
  off_t PortOf(std::int32_t r) const;
  [[noreturn]] void Fail(const std::string& problem);

  std::uint16_t base_;
  std::string device_;
  std::string shown_;  // the device as notices quote it: the board file named it
  std::string notOpen_;
  Notices& notices_;
  NoticeLatch told_;
  int fd_ = -1;
};

}  // namespace zr806
