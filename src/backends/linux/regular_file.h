#pragma once
// Reading a small file that a user may have replaced with anything: a FIFO, a
// device, a huge file. It is examined before it is opened and opened without
// blocking, so nothing but a regular file is ever read, and never more than a cap.
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace zr806 {

struct RegularFileRead {
  enum class Status { Read, Missing, NotRegular, TooBig, Failed } status = Status::Failed;
  std::string bytes;        // Read: the whole file
  struct stat st {};        // Read, TooBig: the file's; NotRegular: what is there
  int error = 0;            // Failed: the errno
  std::string Why() const;  // for a message: "it is not a regular file", ...
};

// `followLinks` false: a symbolic link at `path` is NotRegular.
RegularFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks);

}  // namespace zr806
