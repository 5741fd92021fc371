#pragma once
// What the access service gives up once its board is open: the rights it needs
// no more, and every way to the I/O ports but the board's two. Linux only.
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace zr806 {

// Takes the capabilities (CAP_SYS_RAWIO, CAP_SYS_TIME, ...) out of this thread's
// effective, permitted, inheritable and ambient sets, for good. Call it before
// any other thread exists: each thread has its own sets. Throws Failure.
void DropCapabilities(std::initializer_list<int> capabilities);

// The board's device, for the filter: its descriptor and where register 0 is.
struct PortDevice {
  int fd = -1;
  std::uint16_t base = 0;
};

// A system-call filter (libseccomp), inherited by threads made later: on the
// port's descriptor only one-byte preads at base and base+1 and pwrites at base
// (register 0 is the only one written); no other way to read, write, seek, map,
// splice or duplicate it; and for the whole process no open, ioperm, iopl or
// io_uring, nor a copy of a descriptor passed, taken or added (sendmsg, recvmsg,
// pidfd_getfd, seccomp listeners), so that no other way to a port is left. Refused calls fail with
// EPERM. Without a port (the simulated board) the process-wide part alone applies. Throws Failure.
void ConfineToPort(std::optional<PortDevice> port);

}  // namespace zr806
