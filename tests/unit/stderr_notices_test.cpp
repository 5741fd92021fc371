/*
 * Checks the console's notices at three points: telling from a descriptor and a "device:inode"
 * string whether output goes to the journal, writing notices as text, and relaying them to a
 * second receiver that may come late. StderrNotices is handed its stream and journal flag, so its
 * tests need no real stderr.
 */
#include "backends/console/stderr_notices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "backends/console/notice_relay.h"
#include "fakes/fakes.h"

namespace zr806 {
namespace {

TEST(JournalStream, OnlyTheStreamJournalStreamNames) {
  char path[] = "/tmp/zr806-journal.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the inode alive, so fstat still works, and no file is left behind if
  // an assertion returns early.
  unlink(path);
  const int other = open("/dev/null", O_WRONLY | O_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);

  // With device 5 and inode 70 only "5:70" matches; "5:71", "6:70", "5:70x", "5:" and ":70" must
  // fail, so both numbers count and nothing may trail them.
  const struct {
    std::string value;
    int fd;
    bool journal;
  } rows[] = {
      {dev + ":" + ino, fd, true},
      {dev + ":" + ino, other, false},  // inherited, while stderr went elsewhere
      {dev + ":" + std::to_string(st.st_ino + 1), fd, false},
      {std::to_string(st.st_dev + 1) + ":" + ino, fd, false},
      {dev + ":" + ino + "x", fd, false},
      {dev + ":", fd, false},
      {":" + ino, fd, false},
      {"", fd, false},
      {dev + ":" + ino, -1, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsJournalStream(row.fd, row.value.c_str()), row.journal) << row.value;
  // Kept out of the table because a std::string cannot be built from null, which getenv returns
  // for an unset variable.
  EXPECT_FALSE(IsJournalStream(fd, nullptr));
  close(other);
  close(fd);
}

TEST(StderrNotices, PrefixesEachLineWithItsPriorityOnlyForTheJournal) {
  for (const bool journal : {true, false}) {
    std::ostringstream out;
    StderrNotices notices(out, journal);
    notices.Tell("refused", Severity::Error);
    // Without a severity a notice counts as Warning, hence <4> in the journal.
    notices.Tell("out of range");
    notices.Tell("headless", Severity::Info);
    // The priority is repeated on the second line, the program's name is not.
    notices.Tell("two\nlines", Severity::Error);
    EXPECT_EQ(out.str(), journal ? "<3>zr806: refused\n<4>zr806: out of range\nzr806: headless\n"
                                   "<3>zr806: two\n<3>lines\n"
                                 : "zr806: refused\nzr806: out of range\nzr806: headless\n"
                                   "zr806: two\nlines\n");
  }
}

// Notices told before the desktop runs reach it when it comes, once, in order;
// once it has gone, nothing more is kept.
TEST(NoticeRelay, HoldsWhatComesBeforeTheSecondPlace) {
  fake::CollectingNotices first, second, third;
  NoticeRelay relay(first);
  relay.Tell("a", Severity::Error);
  relay.Tell("b");
  relay.Attach(&second);
  relay.Tell("c", Severity::Info);
  relay.Attach(nullptr);
  // Reaches first alone: after the detach it is not held for third.
  relay.Tell("d");
  relay.Attach(&third);
  EXPECT_EQ(first.messages, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(second.messages, (std::vector<std::string>{"a", "b", "c"}));
  // "a" and "b" were held before the attach, so this also shows that severities are held with the
  // text.
  EXPECT_EQ(second.severities,
            (std::vector<Severity>{Severity::Error, Severity::Warning, Severity::Info}));
  EXPECT_TRUE(third.messages.empty());
}

}  // namespace
}  // namespace zr806
