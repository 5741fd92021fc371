#include "panel/panel806.h"

#include <algorithm>
#include <utility>

#include "board/handshake.h"
#include "platform/board_registers.h"
#include "state/guarded.h"
#include "text/conversions.h"
#include "tray/tray_icon.h"

namespace zr806 {

Panel806::Panel806(PanelForm& form, PanelServices services)
    : form_(form),
      services_(services),
      watch_(services.WinrtCtl1, services.notices, services.board),
      timing_(std::chrono::milliseconds(form.PollingTimer().Interval())),
      schedule_(services.polling),
      clock_(*this, form.TimeLag(), form.Timedis(), services.clock, services.notices),
      settings_(*this, form.UpRate(), form.Offset(), form.TimeLag(), services.store,
                services.notices) {
  clock_.Record(services.record);
  form.PollingTimer().OnTimer([this] { PollingTimer_Timer(); });
  form.TimeLag().OnTimer([this] { TimeLag_Timer(); });
  form.UpRate().OnChange([this] { UpRate_Change(); });
  form.Offset().OnChange([this] { Offset_Change(); });
  form.Hide().OnClick([this] { Hide_Click(); });
  form.Picture1().OnMouseMove(
      [this](std::int16_t b, std::int16_t s, float x, float y) { Picture1_MouseMove(b, s, x, y); });
  form.Self().OnUnload([this](std::int16_t& cancel) { Form_Unload(cancel); });
  if (services.source) {
    services.source->OnFrame([this](const ServedFrame& f) { Frame_Served(f); });
    form.WatchReadable(services.source->Descriptor(), [this] { services_.source->Readable(); });
    // Nothing to poll: the tick keeps the source and the watch.
    form.PollingTimer().SetEnabled(false);
    form.PollingTimer().SetInterval(1000);
    form.PollingTimer().SetEnabled(true);
  }
  Form_Load();
}

void Panel806::Form_Load() {
  AddTrayIcon(services_.shell, form_.Picture1());
  bool opened = false;
  StepSwallowingFailure([&] {
    services_.WinrtCtl1.BoardOpen();
    opened = true;
  });
  watch_.Opened(opened, form_.Clock().Now());
  asleep_ = form_.Clock().SinceBoot() - form_.Clock().Now();
  settings_.Load();
  // The source's reader primes its own handshake.
  if (!services_.source) PrimeHandshake();
  // 2, not 1: the first frame may end before its minutes and hours were taken,
  // so the first set waits for the second.
  StepSwallowingFailure([&] { Secctr = 2; });
}

void Panel806::PrimeHandshake() {
  // Prime the handshake from the level the board shows now, then release it.
  StepSwallowingFailure([&] {
    DrFlag = static_cast<std::int16_t>(
        RoundToInt16(services_.WinrtCtl1.ReadRegister(board::kStatusRegister)) & board::kDataReady);
  });
  StepSwallowingFailure(
      [&] { services_.WinrtCtl1.WriteRegister(board::kStatusRegister, board::kRelease); });
}

void Panel806::Form_Unload(std::int16_t&) {
  StepSwallowingFailure([&] { services_.WinrtCtl1.BoardClose(); });
  StepSwallowingFailure([&] { RemoveTrayIcon(services_.shell); });
  StepSwallowingFailure([&] { settings_.StorePending(); });
}

void Panel806::PollingTimer_Timer() {
  const MonoTime now = form_.Clock().Now();
  if (services_.record) services_.record->Poll(now, watch_.IsOpen());
  if (services_.source) {
    services_.source->Tick();
    const bool served = std::exchange(servedSinceTick_, false);
    watch_.AfterPoll(*this, now, served);
    EmptyWhenSilent(now, served);
    settings_.RetryPending(now);
    return;
  }
  const PollWindow window = timing_.WindowAt(now);
  const std::int16_t level = DrFlag;
  auto frame = PollHandshake(*this, services_.WinrtCtl1, form_.TimeLag(), window);
  const bool edge = DrFlag != level;
  if (edge) {
    NoteSuspend();
    if (DrFlag == board::kDataReady && A >= 0 && A <= board::kHours) fieldsTaken_ |= 1u << A;
  }
  const auto ended = timing_.Poll(now, edge, frame.has_value(), form_.Clock().Now());
  if (frame) {
    frame->ended = ended;
    if (ended && *ended > now) {
      // A chain polled faster than every millisecond is placed after its last
      // poll: the lag counts from there, never falling due before its second.
      frame->window.by = *ended;
      form_.TimeLag().FireNextAt(*ended + std::chrono::milliseconds(form_.TimeLag().Interval()));
    }
    frame->settable = schedule_.FrameEnded(timing_.TimingEdge());
    frameWhole_ = fieldsTaken_ == 0b111u;
    fieldsTaken_ = 0;
    staleLag_ = (framesThisLag_++ > 0 && staleLag_) || suspended_;
    suspended_ = false;
    frame_ = *frame;
  }
  watch_.AfterPoll(*this, now, frame.has_value());
  settings_.RetryPending(now);
  const Timer& lag = form_.TimeLag();
  const auto awake = lag.Enabled() ? std::optional<MonoTime>(lag.Due()) : std::nullopt;
  if (const auto next = schedule_.Next(now, edge, awake)) form_.PollingTimer().FireNextAt(*next);
  EmptyWhenSilent(now, frame.has_value());
}

void Panel806::EmptyWhenSilent(MonoTime now, bool frameEnded) {
  if (frameEnded) emptied_ = false;
  if (emptied_ || !watch_.Silent(now)) return;
  form_.Timedis().SetText("");
  emptied_ = true;
}

void Panel806::Frame_Served(const ServedFrame& served) {
  const MonoTime now = form_.Clock().Now();
  NoteSuspend();
  // The lag starts now, and the set is made for the second that began the lag
  // after the end the source stamped (both CLOCK_MONOTONIC).
  // An end placed after the poll that saw it (a chain polled densely) starts the
  // lag there instead, so that it never falls due before its second.
  const MonoTime from = std::max(now, served.end);
  Frame frame{served.time, {served.end, from}, served.end};
  const MonoTime lag = std::chrono::milliseconds(form_.TimeLag().Interval());
  // A lag already running began at an earlier frame's end, not this one's.
  frame.settable = served.settable && now - served.end < lag && !form_.TimeLag().Enabled();
  StepSwallowingFailure([&] { TimeString = TimeStringOf(served.time); });
  StepSwallowingFailure([&] { form_.TimeLag().SetEnabled(true); });
  if (from > now) form_.TimeLag().FireNextAt(from + lag);
  frameWhole_ = served.settable;
  staleLag_ = (framesThisLag_++ > 0 && staleLag_) || suspended_;
  suspended_ = false;
  frame_ = frame;
  servedSinceTick_ = true;
}

void Panel806::TimeLag_Timer() {
  const MonoTime due = form_.TimeLag().Due();
  const int frames = framesThisLag_;
  framesThisLag_ = 0;
  NoteSuspend();
  const bool stale = staleLag_ || suspended_;
  staleLag_ = suspended_ = false;
  if (stale) {
    form_.TimeLag().SetEnabled(false);
    return;
  }
  const Frame* frame = frame_ ? &*frame_ : nullptr;
  const MonoTime begins = frame ? SecondBegins(*frame, due) : due;
  const bool timed = frame && frames == 1 && frameWhole_ && frame->settable;
  if (services_.record && frame) services_.record->Lag(*frame, begins, timed);
  clock_.LagEnded(frame, begins);
  if (services_.frames && timed) services_.frames->TakeFrame(*frame, begins);
}

void Panel806::NoteSuspend() {
  constexpr MonoTime kSuspended = std::chrono::milliseconds(20);
  const MonoTime asleep = form_.Clock().SinceBoot() - form_.Clock().Now();
  // Compared with the last call, not with start-up: growth from 0 to 5 ms passes, 5 ms to 3 s
  // marks a suspend. The mark stays until a frame's end or a firing takes it.
  if (asleep - asleep_ > kSuspended) suspended_ = true;
  asleep_ = asleep;
}

void Panel806::Picture1_MouseMove(std::int16_t button, std::int16_t shift, float x, float y) {
  BringBackOnRelease(form_.Self(), button, shift, x, y);
}

}  // namespace zr806
