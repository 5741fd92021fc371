#pragma once
// Keeps the board reachable and the user told when it gives no time: a board that
// could not be opened is tried again, a field left presented is taken after all,
// and a board that stops completing frames is reported (and its return).
#include <chrono>
#include <string>

#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "state/panel_state.h"

namespace zr806 {

// How notices name the board, and what the user should check when no time comes.
struct BoardText {
  std::string name = "the board";
  std::string check = "check the board config";
};

class BoardWatch {
 public:
  static constexpr std::chrono::seconds kOpenRetry{1};
  // Data ready high this long with no edge: the board waits for an acknowledge
  // that the handshake will never send (it started up seeing the level high).
  static constexpr std::chrono::seconds kStall{1};
  static constexpr std::chrono::seconds kNoFrames{5};

  BoardWatch(HardwareAccess& board, Notices& notices, BoardText text)
      : board_(board), notices_(notices), text_(std::move(text)) {}

  // Start-up opened the board at `now`, or failed to.
  void Opened(bool ok, MonoTime now);
  // After each polling step: `frameEnded` when it completed a frame. May try the
  // board's open again, and may clear `DrFlag` so that the next step takes the
  // field presented as a rising edge would.
  void AfterPoll(PanelState& state, MonoTime now, bool frameEnded);
  // No frame for kNoFrames: a time still shown would pass for one being kept.
  bool IsOpen() const { return open_; }
  bool Silent(MonoTime now) const { return now - lastFrame_ >= kNoFrames; }

 private:
  HardwareAccess& board_;
  Notices& notices_;
  BoardText text_;
  bool open_ = false;
  MonoTime lastOpenTry_{};
  MonoTime lastFrame_{};  // or the open, before the first frame
  NoticeLatch noFrames_;
  std::int16_t level_ = 0;  // DrFlag as last seen
  MonoTime levelSince_{};
  bool takenInStall_ = false;
  bool rearmed_ = false;
};

}  // namespace zr806
