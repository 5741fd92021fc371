#pragma once
// Every notice goes to one place at once (stderr), and to a second that may come
// later (the desktop, once its loop runs): what was told before reaches the
// second when it is attached.
#include <string>
#include <utility>
#include <vector>

#include "platform/notices.h"

namespace zr806 {

// Notices kept for a place that is not there yet; a withdrawn condition's go too.
class HeldNoticeList {
 public:
  void Hold(const std::string& message, Severity severity, const void* condition) {
    held_.push_back({message, severity, condition});
  }
  void Withdraw(const void* condition) {
    std::erase_if(held_, [condition](const Held& h) { return h.condition == condition; });
  }
  // Empties the list: each notice is told to `to`, or dropped when there is none.
  void PassTo(Notices* to) {
    for (const Held& h : std::exchange(held_, {}))
      if (to) to->Tell(h.message, h.severity, h.condition);
  }

 private:
  struct Held {
    std::string message;
    Severity severity;
    const void* condition;
  };
  std::vector<Held> held_;
};

class NoticeRelay final : public Notices {
 public:
  explicit NoticeRelay(Notices& first) : first_(first) {}

  // Null detaches for good: what was held is dropped, and nothing more is held,
  // so that a long run without a second place keeps nothing.
  void Attach(Notices* second) {
    second_ = second;
    holding_ = false;
    held_.PassTo(second_);
  }

 protected:
  void Deliver(const std::string& message, Severity severity) override {
    DeliverCondition(message, severity, nullptr);
  }
  void DeliverCondition(const std::string& message, Severity severity,
                        const void* condition) override {
    first_.Tell(message, severity, condition);
    if (second_)
      second_->Tell(message, severity, condition);
    else if (holding_)
      held_.Hold(message, severity, condition);
  }
  void WithdrawCondition(const void* condition) override {
    first_.Withdraw(condition);
    if (second_) second_->Withdraw(condition);
    held_.Withdraw(condition);
  }

 private:
  Notices& first_;
  Notices* second_ = nullptr;
  bool holding_ = true;
  HeldNoticeList held_;
};

// Holds what it is told until Release(), then passes everything on: what a start
// says of its board is for a start that runs, not for one that only asks the
// running program to show its panel.
class HeldNotices final : public Notices {
 public:
  explicit HeldNotices(Notices& to) : to_(to) {}
  void Release() {
    released_ = true;
    held_.PassTo(&to_);
  }

 protected:
  void Deliver(const std::string& message, Severity severity) override {
    DeliverCondition(message, severity, nullptr);
  }
  void DeliverCondition(const std::string& message, Severity severity,
                        const void* condition) override {
    if (released_)
      to_.Tell(message, severity, condition);
    else
      held_.Hold(message, severity, condition);
  }
  void WithdrawCondition(const void* condition) override {
    if (released_) to_.Withdraw(condition);
    held_.Withdraw(condition);
  }

 private:
  Notices& to_;
  bool released_ = false;
  HeldNoticeList held_;
};

}  // namespace zr806
