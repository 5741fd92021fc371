// The suite must never be able to set this machine's clock: ./test runs it with
// CAP_SYS_TIME out of reach. Under ctest this runs first (safety.no_sys_time) and
// every other test waits for it, so a run started some other way stops here.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

constexpr int kCapSysTime = 25;

std::uint64_t CapabilitySet(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0)
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  ADD_FAILURE() << name << " not in /proc/self/status";
  return ~0ull;
}

TEST(Safety, TheTestsCannotSetTheClock) {
  const bool bounded = (CapabilitySet("CapBnd") >> kCapSysTime & 1) == 0;
  const bool noNewPrivileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
  EXPECT_EQ(CapabilitySet("CapEff") >> kCapSysTime & 1, 0u)
      << "run the tests with ./test, which drops CAP_SYS_TIME";
  EXPECT_TRUE(bounded || noNewPrivileges)
      << "a program started by a test could still gain CAP_SYS_TIME; run ./test";
}

}  // namespace
