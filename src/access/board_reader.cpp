#include "access/board_reader.h"

#include <exception>

#include "access/access_server.h"
#include "board/handshake.h"
#include "clock/clock_cycle.h"
#include "platform/board_registers.h"
#include "state/guarded.h"
#include "text/conversions.h"

namespace zr806::access {

namespace {
constexpr unsigned kWholeFrame = 0b111u;
constexpr MonoTime kSuspended = std::chrono::milliseconds(20);
}  // namespace

std::int32_t WitnessedBoard::ReadRegister(std::int32_t r) {
  const std::int32_t value = board_.ReadRegister(r);
  const bool byte = value >= 0 && value <= 255;
  if (r == board::kStatusRegister) {
    statusRead = byte;
  } else if (byte) {
    try {
      BcdValue(static_cast<std::int16_t>(value & board::kBcdMask));
      dataRead = true;
    } catch (const std::exception&) {
      dataRead = false;
    }
  }
  return value;
}

void WitnessedBoard::WriteRegister(std::int32_t r, std::int16_t v) {
  writeFailed = true;
  board_.WriteRegister(r, v);
  writeFailed = false;
}

BoardReader::BoardReader(HardwareAccess& board, Timer& polling, Timer& lag,
                         const MonotonicClock& mono, Notices& notices, BoardText text,
                         std::function<void(const ServedFrame&)> served, FrameConsumer* frames,
                         PollPolicy policy)
    : board_(board),
      polling_(polling),
      lag_(lag),
      mono_(mono),
      served_(std::move(served)),
      frames_(frames),
      watch_(board_, notices, std::move(text)),
      timing_(std::chrono::milliseconds(polling.Interval())),
      schedule_(policy),
      longestGap_(FrameTiming::kMaxWindow + (policy.everyMs ? MonoTime{} : policy.maxSleep)) {
  polling_.OnTimer([this] { Poll(); });
  lag_.OnTimer([this] { LagFired(); });
  lag_.SetInterval(kLagMs);
}

bool BoardReader::Start() {
  bool opened = false;
  StepSwallowingFailure([&] {
    board_.BoardOpen();
    opened = true;
  });
  watch_.Opened(opened, mono_.Now());
  asleep_ = mono_.SinceBoot() - mono_.Now();
  board_.Reset();
  StepSwallowingFailure([&] {
    state_.DrFlag = static_cast<std::int16_t>(
        RoundToInt16(board_.ReadRegister(board::kStatusRegister)) & board::kDataReady);
  });
  lowSeen_ = board_.statusRead && state_.DrFlag == 0;
  StepSwallowingFailure([&] { board_.WriteRegister(board::kStatusRegister, board::kRelease); });
  return opened;
}

void BoardReader::Stop() {
  polling_.SetEnabled(false);
  lag_.SetEnabled(false);
  StepSwallowingFailure([&] { board_.BoardClose(); });
}

bool BoardReader::Suspended() {
  const MonoTime asleep = mono_.SinceBoot() - mono_.Now();
  const bool slept = asleep - asleep_ > kSuspended;
  asleep_ = asleep;
  return slept;
}

void BoardReader::Poll() {
  const MonoTime now = mono_.Now();
  const bool stalled = !lastPoll_ || now - *lastPoll_ > longestGap_;
  lastPoll_ = now;
  const PollWindow window = timing_.WindowAt(now);
  const std::int16_t level = state_.DrFlag;
  board_.Reset();
  auto frame = PollHandshake(state_, board_, lag_, window);
  const bool edge = state_.DrFlag != level;
  // Inside a frame every poll's window is known and no sleep came between edges.
  if ((inFrame_ || edge) && stalled) tainted_ = true;
  if (edge && Suspended()) tainted_ = true;
  if (edge && (!board_.statusRead || board_.writeFailed)) tainted_ = true;
  if (edge && state_.DrFlag == board::kDataReady) {
    if (!lowSeen_) tainted_ = true;
    // A frame that rose at the poll after our own write came when the board was
    // let go, not at its own time (a board that waited for us).
    if (!inFrame_ && wroteBefore_) tainted_ = true;
    lowSeen_ = false;
    inFrame_ = true;
    if (state_.A >= board::kSeconds && state_.A <= board::kHours) {
      const unsigned bit = 1u << state_.A;
      taken_ = board_.dataRead ? taken_ | bit : taken_ & ~bit;
    }
  } else if (board_.statusRead && state_.DrFlag == 0) {
    lowSeen_ = true;
  }
  wroteBefore_ = edge;  // every edge is answered with a write
  const auto ended = timing_.Poll(now, edge, frame.has_value(), mono_.Now());
  if (frame) {
    frame->ended = ended;
    if (ended && *ended > now) {
      // Placed after its last poll (a chain polled densely): the lag counts from
      // there, as the panel's does.
      frame->window.by = *ended;
      lag_.FireNextAt(*ended + std::chrono::milliseconds(kLagMs));
    }
    const PollWindow timingEdge = timing_.TimingEdge();
    const bool timed = schedule_.FrameEnded(timingEdge);
    // A poll held up around the edge, short of a stall, would leave the end
    // stamped further off than the set check allows.
    const bool narrow = timingEdge.by - timingEdge.after <= 2 * AccessServer::kHalfWindow;
    frame->settable =
        taken_ == kWholeFrame && !tainted_ && IsTimeOfDay(frame->time) && timed && narrow;
    ++framesThisLag_;
    frame_ = *frame;
    const ServedFrame served{frame->time, ended.value_or(now), ++sequence_, frame->settable,
                             mono_.SinceBoot() - mono_.Now()};
    taken_ = 0;
    tainted_ = inFrame_ = false;
    if (served_) served_(served);
  }
  const std::int16_t before = state_.DrFlag;
  watch_.AfterPoll(state_, now, frame.has_value());
  // The watch took a field left presented as if it had risen: not a rise seen.
  if (before != state_.DrFlag) lowSeen_ = false;
  const auto awake = lag_.Enabled() ? std::optional<MonoTime>(lag_.Due()) : std::nullopt;
  if (const auto next = schedule_.Next(now, edge, awake)) polling_.FireNextAt(*next);
}

void BoardReader::LagFired() {
  const MonoTime due = lag_.Due();
  lag_.SetEnabled(false);
  const int frames = framesThisLag_;
  framesThisLag_ = 0;
  const bool slept = Suspended();
  if (!frames_ || !frame_ || frames != 1 || slept || !frame_->settable) return;
  frames_->TakeFrame(*frame_, SecondBegins(*frame_, due));
}

}  // namespace zr806::access
