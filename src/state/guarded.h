#pragma once
// One guarded step: a failure inside abandons the rest of the step, silently, and
// the caller goes on with its next step.
#include <cstdint>
#include <exception>
#include <limits>

#include "platform/failure.h"

namespace zr806 {

template <class StepBody>
void StepSwallowingFailure(StepBody&& body) noexcept {
  try {
    body();
  } catch (const std::exception&) {
  }
}

// 16-bit arithmetic that fails on overflow instead of wrapping.
inline std::int16_t Add16(std::int16_t a, int b) {
  const int sum = a + b;
  if (sum < std::numeric_limits<std::int16_t>::min() ||
      sum > std::numeric_limits<std::int16_t>::max())
    throw Failure("16-bit overflow");
  return static_cast<std::int16_t>(sum);
}

}  // namespace zr806
