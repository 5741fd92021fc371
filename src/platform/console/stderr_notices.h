/*
 * Writes each notice to stderr on its own line, flushed at once.
 */
#pragma once
#include <iostream>

#include "platform/notices.h"

namespace zr806 {

class StderrNotices final : public Notices {
 public:
  void Tell(const std::string& message) override { std::cerr << message << std::endl; }
};

}  // namespace zr806
