#pragma once
// Messages for the user about what is wrong and what to do (stderr in real runs,
// and a desktop notification where there is a desktop).
#include <string>

namespace zr806 {

// Error: something the program is there to do fails (the clock, the store, the
// board). Warning: it runs, with less than the user expects. Info: worth a line
// in the log, nothing to mend.
enum class Severity { Error, Warning, Info };

class Notices {
 public:
  virtual ~Notices() = default;
  void Tell(const std::string& message, Severity severity = Severity::Warning) {
    Deliver(message, severity);
  }

 protected:
  virtual void Deliver(const std::string& message, Severity severity) = 0;
};

// Tells a condition once, and again only after it has cleared in between.
class NoticeLatch {
 public:
  void Tell(Notices& to, const std::string& message, Severity severity = Severity::Warning) {
    if (!told_) to.Tell(message, severity);
    told_ = true;
  }
  void Clear() { told_ = false; }
  bool told() const { return told_; }

 private:
  bool told_ = false;
};

}  // namespace zr806
