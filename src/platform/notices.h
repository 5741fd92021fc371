#pragma once
// Messages for the user about what is wrong and what to do (stderr in real runs).
#include <string>

namespace zr806 {

class Notices {
 public:
  virtual ~Notices() = default;
  virtual void Tell(const std::string& message) = 0;
};

// Tells a condition once, and again only after it has cleared in between.
class NoticeLatch {
 public:
  void Tell(Notices& to, const std::string& message) {
    if (!told_) to.Tell(message);
    told_ = true;
  }
  void Clear() { told_ = false; }
  bool told() const { return told_; }

 private:
  bool told_ = false;
};

}  // namespace zr806
