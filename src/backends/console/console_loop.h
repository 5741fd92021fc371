#pragma once
// The headless message loop: one thread, timers fired on CLOCK_MONOTONIC, and the
// watched descriptors waited on beside them.
#include <signal.h>

#include <atomic>

#include "backends/timers/timer_scheduler.h"

namespace zr806 {

// Fires the scheduler's timers as they come due until `stop` is set (a signal
// handler may set it: the sleep is interrupted). The stop signals are held back
// on the calling thread but inside its wait; any other thread of the program
// should keep them blocked, or one sent to the process may go to that thread and
// leave the wait running.
void RunConsoleLoop(TimerScheduler& scheduler, const std::atomic<bool>& stop);

// SIGINT, SIGTERM and SIGHUP (the terminal gone) set the returned flag.
const std::atomic<bool>& StopOnSignals();
// Those signals, as a set.
sigset_t StopSignals();

}  // namespace zr806
