// Stand-in for clock_settime, preloaded into the real-clock driver so the real clock
// is never set. It records each request and answers as the environment says:
//   ZR806_SHIM_LOG     file that gets one line "clockid sec nsec" per request
//   ZR806_SHIM_ANSWER  "EPERM" or "EINVAL" to fail with that errno; success otherwise
//   ZR806_SHIM_NOW     "sec.nsec" to return from clock_gettime(CLOCK_REALTIME)
// A program that preloads it may also watch each request, with the monotonic
// instant of the call, through zr806_clock_shim_observer (the benchmarks do).
// It never forwards clock_settime. clock_gettime for other clocks (and REALTIME when
// no time is given) is passed on, which only reads.
#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// The driver looks this up to make sure its clock_settime is this one.
int zr806_clock_shim_marker = 1;

using zr806_clock_shim_observer_fn = void (*)(clockid_t clock, const timespec* to,
                                              const timespec* monotonicAtCall);
zr806_clock_shim_observer_fn zr806_clock_shim_observer = nullptr;

int clock_settime(clockid_t clock, const timespec* tp) {
  if (zr806_clock_shim_observer) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    zr806_clock_shim_observer(clock, tp, &at);
  }
  if (const char* log = std::getenv("ZR806_SHIM_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%d %lld %ld\n", static_cast<int>(clock), static_cast<long long>(tp->tv_sec),
                   tp->tv_nsec);
      std::fclose(f);
    }
  }
  const char* answer = std::getenv("ZR806_SHIM_ANSWER");
  if (answer && std::strcmp(answer, "EPERM") == 0) {
    errno = EPERM;
    return -1;
  }
  if (answer && std::strcmp(answer, "EINVAL") == 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int clock_gettime(clockid_t clock, timespec* tp) {
  const char* now = std::getenv("ZR806_SHIM_NOW");
  if (clock == CLOCK_REALTIME && now) {
    long long sec = 0;
    long nsec = 0;
    if (std::sscanf(now, "%lld.%9ld", &sec, &nsec) >= 1) {
      tp->tv_sec = static_cast<time_t>(sec);
      tp->tv_nsec = nsec;
      return 0;
    }
  }
  using Fn = int (*)(clockid_t, timespec*);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "clock_gettime"));
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(clock, tp);
}

}  // extern "C"
