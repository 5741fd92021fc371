// RealClock's system call, made in a driver process whose clock_settime is a shim
// that only records the request (tests/shim/). The driver refuses to run unless the
// shim is the clock_settime it would call, and runs without CAP_SYS_TIME anyway.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct DriverRun {
  int status = -1;
  std::string out;  // the driver's "Kind<TAB>reason"
  std::string log;  // the shim's record of clock_settime calls
};

DriverRun RunDriver(const std::vector<std::string>& args, const std::vector<std::string>& shimEnv,
                    bool preloadShim = true) {
  DriverRun run;
  const std::string log = ::testing::TempDir() + "zr806_shim_" + std::to_string(getpid()) + ".log";
  std::remove(log.c_str());

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("ZR806_SHIM_", 0) != 0 &&
        entry.rfind("TZ=", 0) != 0)
      env.push_back(entry);
  }
  if (preloadShim) env.push_back(std::string("LD_PRELOAD=") + ZR806_CLOCK_SHIM);
  env.push_back("ZR806_SHIM_LOG=" + log);
  env.insert(env.end(), shimEnv.begin(), shimEnv.end());
  std::vector<std::string> argv{ZR806_CLOCK_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());

  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> argp = pointers(argv), envp = pointers(env);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    // Without CAP_SYS_TIME in its bounding set the driver could not set the clock
    // even if the shim were not in front.
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0 && geteuid() == 0) _exit(126);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid > 0) {
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
    waitpid(pid, &run.status, 0);
  }
  close(pipeFds[0]);

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.log = text.str();
  std::remove(log.c_str());
  return run;
}

constexpr const char* kNow = "ZR806_SHIM_NOW=1717243200.700000000";  // 2024-06-01 12:00:00.7Z

TEST(RealClockShimTest, SetsTheComputedInstantOrReportsWhy) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // H M S latenessNs
    std::vector<std::string> env;
    std::string out;
    std::string log;  // "clockid sec nsec" lines; CLOCK_REALTIME is 0
  };
  const Case cases[] = {
      {"on time", {"12", "0", "1", "0"}, {kNow, "TZ=UTC0"}, "Set\t\n", "0 1717243201 0\n"},
      {"late",
       {"12", "0", "1", "250000000"},
       {kNow, "TZ=UTC0"},
       "Set\t\n",
       "0 1717243201 250000000\n"},
      {"early", {"12", "0", "1", "-300000000"}, {kNow, "TZ=UTC0"}, "Set\t\n", "0 1717243201 0\n"},
      {"local zone",
       {"14", "0", "3", "0"},
       {kNow, "TZ=Europe/Berlin"},
       "Set\t\n",
       "0 1717243203 0\n"},
      {"no right",
       {"12", "0", "1", "0"},
       {kNow, "TZ=UTC0", "ZR806_SHIM_ANSWER=EPERM"},
       "Refused\tOperation not permitted\n",
       "0 1717243201 0\n"},
      {"other error",
       {"12", "0", "1", "0"},
       {kNow, "TZ=UTC0", "ZR806_SHIM_ANSWER=EINVAL"},
       "Refused\tInvalid argument\n",
       "0 1717243201 0\n"},
      {"not a time",
       {"24", "0", "0", "0"},
       {kNow, "TZ=UTC0"},
       "NotSet\t24:00:00 is not a time of day\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DriverRun run = RunDriver(c.args, c.env);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.log, c.log);
  }
}

TEST(RealClockShimTest, ReadsTheRealtimeClock) {
  // Without a pinned now, the request lands on today's 12:00:01 UTC, whatever today is.
  const DriverRun run = RunDriver({"12", "0", "1", "0"}, {"TZ=UTC0"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_EQ(run.out, "Set\t\n");
  long long sec = 0;
  long nsec = -1;
  int clock = -1;
  ASSERT_EQ(std::sscanf(run.log.c_str(), "%d %lld %ld", &clock, &sec, &nsec), 3) << run.log;
  EXPECT_EQ(clock, 0);
  EXPECT_EQ(sec % 86400, 12 * 3600 + 1);
  EXPECT_EQ(nsec, 0);
  EXPECT_LE(std::llabs(sec - static_cast<long long>(time(nullptr))), 86400 / 2 + 1);
}

TEST(RealClockShimTest, DriverWillNotRunWithoutTheShim) {
  const DriverRun run = RunDriver({"12", "0", "1", "0"}, {kNow, "TZ=UTC0"}, false);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 3);
  EXPECT_EQ(run.out, "");
}

}  // namespace
