// A client of the access service that follows one frame with the panel's own
// handshake and then asks for sets: one for the wrong time, which must be
// refused, then the right one, which must be taken.
// Usage: zr806_access_probe SOCKET   (status 0 when the service answered so)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "backends/console/stderr_notices.h"
#include "backends/service/service_link.h"
#include "board/handshake.h"
#include "platform/failure.h"

namespace {

using namespace zr806;

class FlagTimer final : public Timer {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void SetInterval(std::int32_t) override {}
  std::int32_t Interval() const override { return 650; }
  MonoTime Due() const override { return {}; }
  void OnTimer(std::function<void()>) override {}

 private:
  bool enabled_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
    return 2;
  }
  SteadyClock mono;
  StderrNotices notices;
  auto link = std::make_shared<ServiceLink>(argv[1], mono, notices);
  ServiceBoard board(link);
  ServiceClock clock(link);
  // A service started by its first connection may take a while to answer it.
  for (int tries = 0;; ++tries) {
    try {
      board.BoardOpen();
      break;
    } catch (const Failure& e) {
      if (tries == 20) {
        std::printf("open failed: %s\n", e.what());
        return 1;
      }
      const timespec wait{0, 500'000'000};
      nanosleep(&wait, nullptr);
    }
  }
  PanelState state;
  FlagTimer lag;
  const MonoTime giveUp = mono.Now() + std::chrono::seconds(10);
  // Two frames: the first may have begun before the probe came.
  int frames = 0;
  MonoTime end{};
  std::optional<Frame> frame;
  while (frames < 2 && mono.Now() < giveUp) {
    if (auto finished = PollingTimer_Timer(state, board, lag)) {
      lag.SetEnabled(false);
      ++frames;
      end = mono.Now();
      frame = finished;
    }
    const timespec ms{0, 1'000'000};
    nanosleep(&ms, nullptr);
  }
  if (frames < 2) {
    std::printf("no frame within 10 s\n");
    return 1;
  }
  const TimeOfDay* tod = &frame->time;
  // The set comes when the lag has run, as the panel's would.
  const timespec lagTime{0, 650'000'000};
  nanosleep(&lagTime, nullptr);
  const MonoTime due = end + std::chrono::milliseconds(650);
  TimeOfDay wrong = *tod;
  wrong.hours = (wrong.hours + 1) % 24;
  const SetResult refused = clock.SetLocalTimeOfDay(wrong, due);
  std::printf(
      "set %s: %s\n", TimeOfDayText(wrong).c_str(),
      refused.kind == SetResult::Kind::Refused ? ("refused: " + refused.reason).c_str() : "taken");
  const SetResult taken = clock.SetLocalTimeOfDay(*tod, due);
  std::printf(
      "set %s: %s\n", TimeOfDayText(*tod).c_str(),
      taken.kind == SetResult::Kind::Set ? "taken" : ("not taken: " + taken.reason).c_str());
  board.BoardClose();
  return refused.kind == SetResult::Kind::Refused && taken.kind == SetResult::Kind::Set ? 0 : 1;
}
