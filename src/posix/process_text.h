#pragma once
// How notices name another process.
#include <fstream>
#include <string>

#include "text/quoted.h"

namespace zr806 {

// "process 1234 (zr806)", or less when /proc does not tell. Any process may name
// itself, so the name's control characters are escaped as Quoted does (a name
// has at most 15 bytes: never cut).
inline std::string ProcessText(long pid) {
  if (pid <= 0) return "another process";  // in a PID namespace we cannot see
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  if (name.empty()) return "process " + std::to_string(pid);
  const std::string quoted = Quoted(name);
  return "process " + std::to_string(pid) + " (" + quoted.substr(1, quoted.size() - 2) + ")";
}

}  // namespace zr806
