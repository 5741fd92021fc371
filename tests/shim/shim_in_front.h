#pragma once
// Whether the clock_settime this program calls is the preloaded stand-in's: if
// not, a call would set the machine's clock.
#include <dlfcn.h>
#include <time.h>

#include <cstring>

inline bool ShimInFront() {
  Dl_info settime{}, marker{};
  void* markerAddress = dlsym(RTLD_DEFAULT, "zr806_clock_shim_marker");
  return markerAddress && dladdr(markerAddress, &marker) &&
         dladdr(reinterpret_cast<void*>(&clock_settime), &settime) && settime.dli_fname &&
         marker.dli_fname && std::strcmp(settime.dli_fname, marker.dli_fname) == 0;
}
