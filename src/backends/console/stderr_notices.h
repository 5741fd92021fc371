#pragma once
#include <iosfwd>
#include <string>
#include <utility>

#include "platform/notices.h"

namespace zr806 {

// Whether `fd` is the stream systemd's journal reads: JOURNAL_STREAM holds its
// "device:inode". Only then do lines carry the journal's priority prefixes; a
// program started from a service's shell inherits the variable with other stderr.
bool IsJournalStream(int fd, const char* journalStream);

// "<3>" for an error, "<4>" for a warning, nothing for info (the unit's level).
const char* JournalPrefix(Severity severity);

// Each notice under the program's name, as "zr806: the board is open now.".
class StderrNotices final : public Notices {
 public:
  // On std::cerr, prefixed when stderr is the journal's stream.
  explicit StderrNotices(std::string program = "zr806");
  StderrNotices(std::ostream& out, bool journal, std::string program = "zr806")
      : out_(out), journal_(journal), program_(std::move(program)) {}

 protected:
  void Deliver(const std::string& message, Severity severity) override;

 private:
  std::ostream& out_;
  bool journal_;
  std::string program_;
};

}  // namespace zr806
