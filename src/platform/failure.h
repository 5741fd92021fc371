#pragma once
// A failed operation: a platform call that reports an error, a text that is not a
// number, a conversion out of range. Guarded steps swallow it; unguarded handlers
// must deal with it where they can raise it.
#include <stdexcept>
#include <string>

namespace zr806 {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace zr806
