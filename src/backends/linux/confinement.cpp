#include "backends/linux/confinement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/failure.h"

namespace zr806 {

void DropCapabilities(std::initializer_list<int> capabilities) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    throw Failure(std::string("capget: ") + std::strerror(errno));
  for (const int cap : capabilities) {
    const auto bit = 1u << (cap % 32);
    auto& word = data[cap / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    // The ambient set must lose it first: it may hold only what is permitted.
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0);
  }
  if (syscall(SYS_capset, &header, data) != 0)
    throw Failure(std::string("capset: ") + std::strerror(errno));
}

namespace {

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {
    if (!ctx_) throw Failure("seccomp_init failed");
  }
  ~Filter() { seccomp_release(ctx_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  template <typename... Args>
  void Deny(int call, Args... args) {
    const scmp_arg_cmp cmp[] = {args..., scmp_arg_cmp{}};
    const int rc = seccomp_rule_add_array(ctx_, SCMP_ACT_ERRNO(EPERM), call, sizeof...(args),
                                          sizeof...(args) ? cmp : nullptr);
    // A call this architecture lacks has nothing to deny.
    if (rc != 0 && rc != -EDOM && call >= 0)
      throw Failure("seccomp rule for call " + std::to_string(call) + ": " + std::strerror(-rc));
  }
  void Load() {
    if (const int rc = seccomp_load(ctx_); rc != 0)
      throw Failure(std::string("seccomp_load: ") + std::strerror(-rc));
  }

 private:
  scmp_filter_ctx ctx_;
};

}  // namespace

void ConfineToPort(std::optional<PortDevice> port) {
  Filter f;
  for (const int call :
       {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat),
        SCMP_SYS(open_by_handle_at), SCMP_SYS(ioperm), SCMP_SYS(iopl), SCMP_SYS(io_uring_setup),
        SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
        // Each brings a copy of a descriptor under another number, which the rules
        // on the port's number would not see: one passed over a socket (to this
        // process or to another), one taken through a pidfd, one added by a seccomp
        // listener. The service sends and receives with send and recv alone.
        SCMP_SYS(sendmsg), SCMP_SYS(sendmmsg), SCMP_SYS(recvmsg), SCMP_SYS(recvmmsg),
        SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(seccomp)})
    f.Deny(call);
  if (port && port->fd >= 0) {
    const auto fd = static_cast<scmp_datum_t>(port->fd);
    const auto base = static_cast<scmp_datum_t>(port->base);
    const scmp_arg_cmp onPort = SCMP_A0(SCMP_CMP_EQ, fd);
    f.Deny(SCMP_SYS(pread64), onPort, SCMP_A3(SCMP_CMP_LT, base));
    f.Deny(SCMP_SYS(pread64), onPort, SCMP_A3(SCMP_CMP_GT, base + 1));
    f.Deny(SCMP_SYS(pwrite64), onPort, SCMP_A3(SCMP_CMP_NE, base));
    // On /dev/port the count is a number of ports from the offset on.
    for (const int call : {SCMP_SYS(pread64), SCMP_SYS(pwrite64)})
      f.Deny(call, onPort, SCMP_A2(SCMP_CMP_NE, 1));
    for (const int call :
         {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(preadv),
          SCMP_SYS(preadv2), SCMP_SYS(pwritev), SCMP_SYS(pwritev2), SCMP_SYS(lseek), SCMP_SYS(mmap),
          SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3), SCMP_SYS(sendfile), SCMP_SYS(splice),
          SCMP_SYS(tee), SCMP_SYS(copy_file_range), SCMP_SYS(ioctl)})
      f.Deny(call, call == SCMP_SYS(mmap) ? SCMP_A4(SCMP_CMP_EQ, fd) : onPort);
    // The other end of a transfer may be the port too.
    f.Deny(SCMP_SYS(sendfile), SCMP_A1(SCMP_CMP_EQ, fd));
    f.Deny(SCMP_SYS(splice), SCMP_A2(SCMP_CMP_EQ, fd));
    f.Deny(SCMP_SYS(tee), SCMP_A1(SCMP_CMP_EQ, fd));
    f.Deny(SCMP_SYS(copy_file_range), SCMP_A2(SCMP_CMP_EQ, fd));
    for (const int cmd : {F_DUPFD, F_DUPFD_CLOEXEC})
      f.Deny(SCMP_SYS(fcntl), onPort, SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(cmd)));
  }
  f.Load();
}

}  // namespace zr806
