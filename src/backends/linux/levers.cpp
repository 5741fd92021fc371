#include "backends/linux/levers.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace zr806 {
namespace {

[[maybe_unused]] bool HoldsIpcLock() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 14) & 1;
  return false;
}

}  // namespace

void PullLevers(std::optional<int> realtimePriority, bool lockMemory, Notices& notices) {
  // Memory first, as chronyd does: the pages the loop will touch are in place
  // before it is given the CPU ahead of everything else.
  if (lockMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer makes mlockall a silent no-op, and the kernel's own call
    // would try to lock terabytes of shadow memory.
    errno = ENOTSUP;
    const int locked = -1;
#else
    // Under a finite limit the lock would take now and make every later growth
    // past it fail: only an unlimited lock is taken.
    rlimit limit{};
    const bool unlimited =
        (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) ||
        HoldsIpcLock();
    if (!unlimited) errno = ENOMEM;
    const int locked = unlimited ? mlockall(MCL_CURRENT | MCL_FUTURE) : -1;
#endif
    if (locked != 0)
      notices.Tell(std::string("locking memory refused (") + std::strerror(errno) +
                   "); running with memory that may be paged out (allow it with "
                   "LimitMEMLOCK=infinity, ulimit -l unlimited or CAP_IPC_LOCK).");
  }
  if (realtimePriority) {
    sched_param param{};
    param.sched_priority = *realtimePriority;
    // Reset on fork: a helper the program starts must not inherit the priority.
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
      notices.Tell("real-time scheduling (SCHED_FIFO, priority " +
                   std::to_string(*realtimePriority) + ") refused (" + std::strerror(errno) +
                   "); running at ordinary priority (allow it with LimitRTPRIO=" +
                   std::to_string(*realtimePriority) + ", ulimit -r " +
                   std::to_string(*realtimePriority) + " or CAP_SYS_NICE).");
    }
  }
}

}  // namespace zr806

namespace zr806 {

LeversInForce CurrentLevers() {
  LeversInForce in;
  sched_param param{};
  if (sched_getscheduler(0) == SCHED_FIFO && sched_getparam(0, &param) == 0)
    in.realtimePriority = param.sched_priority;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmLck:", 0) == 0) in.lockedMemory = std::stoull(line.substr(6)) > 0;
  return in;
}

}  // namespace zr806
