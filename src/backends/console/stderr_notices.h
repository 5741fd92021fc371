#pragma once
#include <iosfwd>

#include "platform/notices.h"

namespace zr806 {

// Whether `fd` is the stream systemd's journal reads: JOURNAL_STREAM holds its
// "device:inode". Only then do lines carry the journal's priority prefixes; a
// program started from a service's shell inherits the variable with other stderr.
bool IsJournalStream(int fd, const char* journalStream);

// "<3>" for an error, "<4>" for a warning, nothing for info (the unit's level).
const char* JournalPrefix(Severity severity);

class StderrNotices final : public Notices {
 public:
  StderrNotices();  // on std::cerr, prefixed when stderr is the journal's stream
  StderrNotices(std::ostream& out, bool journal) : out_(out), journal_(journal) {}

 protected:
  void Deliver(const std::string& message, Severity severity) override;

 private:
  std::ostream& out_;
  bool journal_;
};

}  // namespace zr806
