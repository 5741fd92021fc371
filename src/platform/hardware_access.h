#pragma once
// The hardware-access control through which the panel reaches the board's two
// registers. It offers exactly the four operations the panel needs; backends only
// move bytes, the handshake's policy stays in the core.
#include <cstdint>

namespace zr806 {

class HardwareAccess {
 public:
  virtual ~HardwareAccess() = default;

  // Each operation throws Failure when the control reports an error.

  // Acquire the board. Called at start-up, before any register access, and once
  // a second after that for as long as it fails.
  virtual void BoardOpen() = 0;
  // Release the board. Called once, at shutdown.
  virtual void BoardClose() = 0;
  // Current contents of register r (0 status/control, 1 data), board bits in the
  // low byte. Callers convert the result to 16 bits, so a backend may return a
  // value outside that range and the caller's step fails. Runs every millisecond
  // on the loop thread: it must not block.
  virtual std::int32_t ReadRegister(std::int32_t r) = 0;
  // Write v to register r. Reaches the board before the next read.
  virtual void WriteRegister(std::int32_t r, std::int16_t v) = 0;
};

}  // namespace zr806
