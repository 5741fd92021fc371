#pragma once
// Every notice goes to one place at once (stderr), and to a second that may come
// later (the desktop, once its loop runs): what was told before reaches the
// second when it is attached.
#include <string>
#include <utility>
#include <vector>

#include "platform/notices.h"

namespace zr806 {

class NoticeRelay final : public Notices {
 public:
  explicit NoticeRelay(Notices& first) : first_(first) {}

  // Null detaches for good: what was held is dropped, and nothing more is held,
  // so that a long run without a second place keeps nothing.
  void Attach(Notices* second) {
    second_ = second;
    holding_ = false;
    const auto held = std::exchange(held_, {});
    if (second_)
      for (const auto& [message, severity] : held) second_->Tell(message, severity);
  }

 protected:
  void Deliver(const std::string& message, Severity severity) override {
    first_.Tell(message, severity);
    if (second_)
      second_->Tell(message, severity);
    else if (holding_)
      held_.emplace_back(message, severity);
  }

 private:
  Notices& first_;
  Notices* second_ = nullptr;
  bool holding_ = true;
  std::vector<std::pair<std::string, Severity>> held_;
};

// Holds what it is told until Release(), then passes everything on: what a start
// says of its board is for a start that runs, not for one that only asks the
// running program to show its panel.
class HeldNotices final : public Notices {
 public:
  explicit HeldNotices(Notices& to) : to_(to) {}
  void Release() {
    released_ = true;
    for (const auto& [message, severity] : std::exchange(held_, {})) to_.Tell(message, severity);
  }

 protected:
  void Deliver(const std::string& message, Severity severity) override {
    if (released_)
      to_.Tell(message, severity);
    else
      held_.emplace_back(message, severity);
  }

 private:
  Notices& to_;
  bool released_ = false;
  std::vector<std::pair<std::string, Severity>> held_;
};

}  // namespace zr806
