/*
 * Reads a whole file through two looks at it: one by path before the open, one on the open
 * descriptor. One result object is filled along the way, and early exits go through a helper that
 * sets the status and drops partial bytes, so the bytes count only with status Read. Why() makes
 * its text from the status, mode, size and error left there.
 */
#include "backends/linux/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zr806 {

std::string RegularFileRead::Why() const {
  switch (status) {
    case Status::Read:
    case Status::Missing:
      return {};
    case Status::NotRegular:
      return S_ISFIFO(st.st_mode)                         ? "it is a FIFO, not a regular file"
             : S_ISLNK(st.st_mode)                        ? "it is a symbolic link"
             : S_ISDIR(st.st_mode)                        ? "it is a folder, not a regular file"
             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a regular file"
                                                          : "it is not a regular file";
    case Status::TooBig:
      return "it is too big (" + std::to_string(st.st_size) + " bytes)";
    case Status::Failed:
      return "cannot read it: " + std::string(std::strerror(error));
  }
  return {};
}

RegularFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks) {
  using Status = RegularFileRead::Status;
  RegularFileRead r;
  // Takes errno as the last call left it, so nothing that may change it can run in between; with
  // NotRegular and TooBig the number means nothing.
  const auto failed = [&](Status status) {
    r.status = status;
    r.error = errno;
    r.bytes.clear();
    return r;
  };
  // Looked at first: opening a FIFO or a device can block or act on the device.
  struct stat before {};
  if ((followLinks ? stat(path.c_str(), &before) : lstat(path.c_str(), &before)) != 0)
    return failed(errno == ENOENT ? Status::Missing : Status::Failed);
  r.st = before;
  if (!S_ISREG(before.st_mode)) return failed(Status::NotRegular);
  if (static_cast<unsigned long long>(before.st_size) > maxBytes) return failed(Status::TooBig);

  const int fd = open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ELOOP) {
      // O_NOFOLLOW makes open fail with ELOOP on a link, while the mode from the first look still
      // says regular file; Why() needs the new one.
      r.st.st_mode = S_IFLNK;  // became a link since
      return failed(Status::NotRegular);
    }
    return failed(errno == ENOENT ? Status::Missing : Status::Failed);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (fstat(fd, &r.st) != 0) return failed(Status::Failed);
  // Replaced between the look and the open.
  if (!S_ISREG(r.st.st_mode)) return failed(Status::NotRegular);

  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(Status::Failed);
    if (n == 0) break;
    r.bytes.append(buffer, static_cast<std::size_t>(n));
    // Counted as it arrives, since a file can grow or report size 0, as many in /proc do. With a
    // cap of 5000, two full reads make 8192, which becomes the size Why() names.
    if (r.bytes.size() > maxBytes) {
      r.st.st_size = static_cast<off_t>(r.bytes.size());
      return failed(Status::TooBig);
    }
  }
  r.status = Status::Read;
  return r;
}

}  // namespace zr806
