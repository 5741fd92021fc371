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
  // A notice about a condition that lasts, under a key of its own (any address
  // that stays put): told again, it replaces the one shown; Withdraw() takes it
  // back once the condition has cleared, as a desktop closes its notification.
  void Tell(const std::string& message, Severity severity, const void* condition) {
    DeliverCondition(message, severity, condition);
  }
  void Withdraw(const void* condition) { WithdrawCondition(condition); }

 protected:
  virtual void Deliver(const std::string& message, Severity severity) = 0;
  // Where nothing stays shown, a condition's notice is a notice like any other.
  virtual void DeliverCondition(const std::string& message, Severity severity, const void*) {
    Deliver(message, severity);
  }
  virtual void WithdrawCondition(const void*) {}
};

// Tells a condition once, and again only after it has cleared in between; the
// clearing withdraws what was told.
class NoticeLatch {
 public:
  NoticeLatch() = default;
  NoticeLatch(const NoticeLatch&) = delete;  // its address is the condition's key
  NoticeLatch& operator=(const NoticeLatch&) = delete;

  void Tell(Notices& to, const std::string& message, Severity severity = Severity::Warning) {
    if (!told_) to.Tell(message, severity, this);
    told_ = true;
    to_ = &to;
  }
  void Clear() {
    if (told_ && to_) to_->Withdraw(this);
    told_ = false;
  }
  bool told() const { return told_; }

 private:
  bool told_ = false;
  Notices* to_ = nullptr;
};

}  // namespace zr806
