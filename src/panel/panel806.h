#pragma once
// The program's one object: all state, both timers, the form, the board control,
// the start-up and shutdown sequences. Creating it runs the start-up sequence.
// Its handlers keep the names the system gives them (PollingTimer_Timer, ...);
// the parts below them are named for what they do.
#include <cstdint>

#include "board/board_watch.h"
#include "board/frame_timing.h"
#include "board/poll_schedule.h"
#include "clock/clock_cycle.h"
#include "clock/clock_record.h"
#include "platform/frame_source.h"
#include "platform/frames.h"
#include "platform/hardware_access.h"
#include "platform/notices.h"
#include "platform/settings_store.h"
#include "platform/shell_tray.h"
#include "platform/system_clock.h"
#include "platform/toolkit.h"
#include "settings/settings.h"
#include "state/panel_state.h"

namespace zr806 {

struct PanelServices {
  HardwareAccess& WinrtCtl1;
  SettingsStore& store;
  SystemClock& clock;
  ShellTray& shell;
  Notices& notices;
  BoardText board = {};
  // Also takes every frame at its lag's firing; none is fine.
  FrameConsumer* frames = nullptr;
  // Frames made by whoever reads the board (the access service): the panel then
  // polls no registers, and its polling timer only ticks once a second.
  FrameSource* source = nullptr;
  // Records how the clock is kept, for the status; none is fine.
  ClockRecord* record = nullptr;
  // Every millisecond unless told otherwise: the composition root picks.
  PollPolicy polling = {.everyMs = true};
};

class Panel806 : public PanelState {
 public:
  Panel806(PanelForm& form, PanelServices services);
  Panel806(const Panel806&) = delete;
  Panel806& operator=(const Panel806&) = delete;

  void Form_Load();
  void Form_Unload(std::int16_t& cancel);

  void PollingTimer_Timer();
  void TimeLag_Timer();
  // A frame from the source, taken as one from the panel's own handshake.
  void Frame_Served(const ServedFrame& served);
  void UpRate_Change() { settings_.PeriodEdited(); }
  void Offset_Change() { settings_.OffsetEdited(); }
  void Hide_Click() { form_.Self().SetVisible(false); }
  void Picture1_MouseMove(std::int16_t button, std::int16_t shift, float x, float y);

  const PollSchedule& Polling() const { return schedule_; }

 private:
  PanelForm& form_;
  PanelServices services_;
  // The newest frame, which the running lag belongs to, and how many frames ended
  // during it: with more than one, the firing's instant is not that of the newest.
  std::optional<Frame> frame_;
  int framesThisLag_ = 0;
  // The fields taken since the last frame's end, one bit each: consumers get only
  // frames whose three fields are all their own (not the first after start-up,
  // nor one whose other fields were left over from before a gap).
  unsigned fieldsTaken_ = 0;
  bool frameWhole_ = false;
  // SinceBoot() - Now() at the last edge or firing: it grows across a suspend. A
  // frame whose fields straddle one, or a lag that ran across one, is stale.
  void NoteSuspend();
  // A time still shown while none comes would pass for the PC's being kept: the
  // display empties until the next frame.
  void EmptyWhenSilent(MonoTime now, bool frameEnded);
  void PrimeHandshake();
  MonoTime asleep_{};
  bool suspended_ = false;
  bool staleLag_ = false;
  bool servedSinceTick_ = false;
  bool emptied_ = false;  // the display, since the last frame
  BoardWatch watch_;
  FrameTiming timing_;
  PollSchedule schedule_;
  ClockCycle clock_;
  Settings settings_;
};

}  // namespace zr806
