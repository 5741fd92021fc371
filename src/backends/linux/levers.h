#pragma once
// The levers time daemons pull to stay on time on a busy machine (chronyd's -P
// and -m): real-time scheduling for the polling thread, and all of the process
// kept in RAM. Each is optional; one the system refuses is told once and the run
// goes on without it.
#include <optional>

#include "platform/notices.h"

namespace zr806 {

// Puts the calling thread under SCHED_FIFO at `realtimePriority` (1 to 99, none
// leaves it as it is), and locks the process's memory, present and future, when
// `lockMemory` (only where locked memory is unlimited). Processes and threads
// started later run at ordinary priority (reset on fork holds for both).
// A refusal (EPERM, ENOMEM and the like) is one warning each, never a failure.
void PullLevers(std::optional<int> realtimePriority, bool lockMemory, Notices& notices);

// What the calling thread and the process have of them now.
struct LeversInForce {
  int realtimePriority = 0;  // 0: ordinary scheduling
  bool lockedMemory = false;
};
LeversInForce CurrentLevers();

}  // namespace zr806
