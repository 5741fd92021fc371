#pragma once
// The board when the board config is bad: nothing answers, as with no control fitted.
#include "platform/failure.h"
#include "platform/hardware_access.h"

namespace zr806 {

class MissingBoard final : public HardwareAccess {
 public:
  void BoardOpen() override { throw Failure("no board"); }
  void BoardClose() override { throw Failure("no board"); }
  std::int32_t ReadRegister(std::int32_t) override { throw Failure("no board"); }
  void WriteRegister(std::int32_t, std::int16_t) override { throw Failure("no board"); }
};

}  // namespace zr806
