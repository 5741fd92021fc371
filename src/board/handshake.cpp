#include "board/handshake.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/board_registers.h"
#include "state/guarded.h"
#include "text/conversions.h"

namespace zr806 {

// Takes the digits from the lowest up: 0x59 is 89, which gives 9, then 5 * 10, so 59. Four digits
// at most keep the result within 16 bits.
std::int16_t BcdValue(std::int16_t v) {
  if (v < 0) throw Failure("BCD value out of range");
  int result = 0;
  int scale = 1;
  int rest = v;
  do {
    const int digit = rest % 16;
    if (digit > 9) throw Failure("not a BCD digit");
    result += digit * scale;
    scale *= 10;
    rest /= 16;
  } while (rest != 0);
  return static_cast<std::int16_t>(result);
}

std::optional<Frame> PollHandshake(PanelState& s, HardwareAccess& board, Timer& timeLag,
                                   PollWindow window) {
  using namespace board;
  std::optional<std::int16_t> status;  // empty counts as 0
  StepSwallowingFailure([&] { status = RoundToInt16(board.ReadRegister(kStatusRegister)); });
  const std::int16_t st = status.value_or(0);
  const auto ready = static_cast<std::int16_t>(st & kDataReady);

  if (s.DrFlag == ready) return std::nullopt;
  StepSwallowingFailure([&] { s.DrFlag = ready; });

  if (s.DrFlag == kDataReady) {
    StepSwallowingFailure([&] { s.A = static_cast<std::int16_t>(st & kFieldIndexMask); });
    StepSwallowingFailure([&] {
      const std::int16_t data = RoundToInt16(board.ReadRegister(kDataRegister));
      s.TimeFields.at(s.A) = BcdValue(static_cast<std::int16_t>(data & kBcdMask));
    });
    StepSwallowingFailure([&] { board.WriteRegister(kStatusRegister, kAcknowledge); });
    return std::nullopt;
  }

  StepSwallowingFailure([&] { board.WriteRegister(kStatusRegister, kRelease); });
  if (s.A != kSeconds) return std::nullopt;

  // End of frame: the board's time plus one second, carrying only on equality so
  // that a field taken out of range grows until the board sends it again.
  auto& f = s.TimeFields;
  StepSwallowingFailure([&] { f.at(kSeconds) = Add16(f.at(kSeconds), 1); });
  if (f[kSeconds] == 60) {
    StepSwallowingFailure([&] { f[kSeconds] = 0; });
    StepSwallowingFailure([&] { f[kMinutes] = Add16(f[kMinutes], 1); });
    if (f[kMinutes] == 60) {
      StepSwallowingFailure([&] { f[kMinutes] = 0; });
      StepSwallowingFailure([&] { f[kHours] = Add16(f[kHours], 1); });
      if (f[kHours] == 24) StepSwallowingFailure([&] { f[kHours] = 0; });
    }
  }

  // Each field as its last two decimal digits: a field out of range shows only those.
  const auto shown = [&](int i) { return std::abs(f[i]) % 100; };
  const Frame frame{{shown(kHours), shown(kMinutes), shown(kSeconds)}, window};
  s.TimeString = TimeStringOf(frame.time);
  StepSwallowingFailure([&] { timeLag.SetEnabled(true); });
  return frame;
}

}  // namespace zr806
