/*
 * Checks how ProcessText names a process, using a forked child that renames itself and stays alive
 * until its name has been read.
 */
#include "posix/process_text.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr806 {
namespace {

// Any process may name itself: a holder named to clear the screen is told escaped.
TEST(ProcessText, ANameIsToldWithItsControlCharactersEscaped) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 1;
    // The rename precedes the ready byte, so the parent cannot see the old name; nine bytes fit
    // the kernel's limit of 15.
    if (prctl(PR_SET_NAME, "\x1b[2Jowned") != 0 || write(ready[1], &byte, 1) != 1 ||
        read(release[0], &byte, 1) < 0)
      _exit(1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(ProcessText(child), "process " + std::to_string(child) + " (\\x1b[2Jowned)");
  ASSERT_EQ(write(release[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  // No process has the ID 0, so the text falls back to a nameless one.
  EXPECT_EQ(ProcessText(0), "another process");
}

}  // namespace
}  // namespace zr806
