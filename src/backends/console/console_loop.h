#pragma once
// The headless message loop: one thread, timers fired on CLOCK_MONOTONIC, and the
// watched descriptors waited on beside them.
#include <atomic>

#include "backends/timers/timer_scheduler.h"

namespace zr806 {

// Fires the scheduler's timers as they come due until `stop` is set (a signal
// handler may set it: the sleep is interrupted).
void RunConsoleLoop(TimerScheduler& scheduler, const std::atomic<bool>& stop);

// SIGINT, SIGTERM and SIGHUP (the terminal gone) set the returned flag.
const std::atomic<bool>& StopOnSignals();

}  // namespace zr806
