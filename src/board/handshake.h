#pragma once
// The time-field handshake, run on every firing of the 1 ms polling timer.
#include <cstdint>
#include <optional>

#include "platform/frames.h"
#include "platform/hardware_access.h"
#include "platform/toolkit.h"
#include "state/panel_state.h"

namespace zr806 {

// The hexadecimal digits of v read back as a decimal number: 0x45 -> 45.
// Throws Failure on a digit A to F.
std::int16_t BcdValue(std::int16_t v);

// One polling step: at most two register reads and one write. On the falling edge
// that ends a frame (seconds taken last) it yields the frame, the board's time plus
// one second, seen in `window` (this poll and the one before it), shows it in
// TimeString, and enables the lag timer.
std::optional<Frame> PollHandshake(PanelState& state, HardwareAccess& board, Timer& timeLag,
                                   PollWindow window = {});

}  // namespace zr806
