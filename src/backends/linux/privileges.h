#pragma once
// Whether the process runs with raised privileges (setuid, setgid or file
// capabilities): then nothing from the environment may steer it. Every front end
// asks here.
#include <sys/auxv.h>

namespace zr806 {

inline bool SecureExecution() { return getauxval(AT_SECURE) != 0; }

// Why such a run gets no window.
inline constexpr const char* kPrivilegedNoWindow =
    "running with raised privileges, and a Qt window would load code the environment names";

}  // namespace zr806
