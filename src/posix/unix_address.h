#pragma once
// The address of a Unix socket, from its path.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace zr806 {

// The longest path an address holds (it ends with a NUL).
inline constexpr std::size_t kMaxUnixPath = sizeof(sockaddr_un::sun_path) - 1;

// Nothing for a path that is empty, holds a NUL, or is too long: cut short, it
// would name another socket.
inline std::optional<sockaddr_un> UnixAddress(std::string_view path) {
  if (path.empty() || path.size() > kMaxUnixPath || path.find('\0') != std::string_view::npos)
    return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace zr806
