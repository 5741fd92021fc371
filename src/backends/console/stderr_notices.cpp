/*
 * Writes each notice to a stream line by line; the constructor for std::cerr checks once whether
 * stderr is the journal's, and that answer decides the prefixes of every later notice.
 */
#include "backends/console/stderr_notices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zr806 {

bool IsJournalStream(int fd, const char* journalStream) {
  if (!journalStream) return false;
  std::uintmax_t dev = 0, ino = 0;
  int end = 0;
  // %n is not counted in the result, so 2 means both numbers were read; `end` is where they
  // stopped, and "8:123x" is refused for its tail.
  if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX "%n", &dev, &ino, &end) != 2 ||
      journalStream[end] != '\0')
    return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<std::uintmax_t>(st.st_dev) == dev &&
         static_cast<std::uintmax_t>(st.st_ino) == ino;
}

const char* JournalPrefix(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "<3>";
    case Severity::Warning:
      return "<4>";
    case Severity::Info:
      break;
  }
  return "";
}

StderrNotices::StderrNotices(std::string program)
    : StderrNotices(std::cerr, IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")),
                    std::move(program)) {}

void StderrNotices::Deliver(const std::string& message, Severity severity) {
  // The journal takes a prefix per line.
  const char* prefix = journal_ ? JournalPrefix(severity) : "";
  std::string::size_type start = 0;
  do {
    const auto end = message.find('\n', start);
    out_ << prefix << (start == 0 ? program_ + ": " : "") << message.substr(start, end - start)
         << '\n';
    // A final newline adds no empty line: for "a\n" start becomes 2, the size, and the loop ends.
    // An empty message still writes one line.
    start = end == std::string::npos ? end : end + 1;
  } while (start != std::string::npos && start < message.size());
  out_.flush();
}

}  // namespace zr806
