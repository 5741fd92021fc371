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

  // Null detaches; what is told meanwhile waits for the next.
  void Attach(Notices* second) {
    second_ = second;
    if (!second_) return;
    for (const auto& [message, severity] : std::exchange(held_, {}))
      second_->Tell(message, severity);
  }

 protected:
  void Deliver(const std::string& message, Severity severity) override {
    first_.Tell(message, severity);
    if (second_)
      second_->Tell(message, severity);
    else
      held_.emplace_back(message, severity);
  }

 private:
  Notices& first_;
  Notices* second_ = nullptr;
  std::vector<std::pair<std::string, Severity>> held_;
};

}  // namespace zr806
