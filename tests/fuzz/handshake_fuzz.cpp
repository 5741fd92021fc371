// libFuzzer target: the whole panel core on a board whose every answer, failure
// and timing comes from the input. Built by tools/fuzz.sh.
//
// Input: a run of 3-byte firings {status, data, control}:
//   control bit 0/1/2: the status read / the data read / the write fails
//   control bit 3:     the status read returns a value beyond 16 bits
//   control bit 4:     the status gets a high byte (the data byte)
//   control bits 5-6:  time to the next firing: 1 ms, 7 ms, 400 ms, 1 s
//   control bit 7:     also type the data byte's decimal text into UpRate or
//                      Offset (status bit 0 picks which)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "backends/sim/dry_run_clock.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

class InputBoard final : public HardwareAccess {
 public:
  void BoardOpen() override {}
  void BoardClose() override {}
  std::int32_t ReadRegister(std::int32_t r) override {
    if (++reads > 2) Violated("more than two reads in a firing");
    if (r == 0) {
      if (control & 1) throw Failure("read failed");
      if (control & 8) return 0x10000 * (data + 1) + status;
      return (control & 16) ? static_cast<std::int16_t>(data << 8 | status) : status;
    }
    if (r != 1) Violated("read of a register that does not exist");
    if (control & 2) throw Failure("read failed");
    return data;
  }
  void WriteRegister(std::int32_t r, std::int16_t v) override {
    if (++writes > 1) Violated("more than one write in a firing");
    if (r != 0 || (v != 0 && v != 128)) Violated("a write other than 0 or 128 to register 0");
    if (control & 4) throw Failure("write failed");
  }

  std::uint8_t status = 0, data = 0, control = 0;
  int reads = 0, writes = 0;
};

class CheckingClock final : public SystemClock {
 public:
  explicit CheckingClock(const MonotonicClock& mono) : answer_(discard_, mono) {}
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tod.hours, tod.minutes, tod.seconds);
    if (state->TimeString == "00:00:00") Violated("set to 00:00:00");
    if (state->TimeString != text) Violated("a set that is not TimeString");
    const SetResult result = answer_.SetLocalTimeOfDay(tod, due);
    if (result.kind == SetResult::Kind::Set && !IsTimeOfDay(tod))
      Violated("a set with a field out of range");
    return result;
  }

  const PanelState* state = nullptr;  // the panel's, once it exists

 private:
  std::ostringstream discard_;
  DryRunClock answer_;
};

}  // namespace
}  // namespace zr806

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace zr806;
  using namespace std::chrono_literals;
  fake::SimulatedLoop loop;
  InputBoard board;
  fake::MemoryStore store;
  store.Store("UpdatePeriod", "1");
  fake::RecordingShell shell;
  fake::CollectingNotices notices;
  CheckingClock clock(loop.clock);
  std::optional<Panel806> panel;
  panel.emplace(loop.form, PanelServices{board, store, clock, shell, notices});
  clock.state = &*panel;
  loop.form.pollingTimer.SetEnabled(false);  // firings come from the input

  static constexpr MonoTime kStep[4] = {1ms, 7ms, 400ms, 1000ms};
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    board.status = bytes[i];
    board.data = bytes[i + 1];
    board.control = bytes[i + 2];
    board.reads = board.writes = 0;
    panel->PollingTimer_Timer();
    const std::string& t = panel->TimeString;
    if (!t.empty() && (t.size() != 8 || t[2] != ':' || t[5] != ':'))
      Violated("TimeString is not HH:MM:SS");
    if (board.control & 128) {
      auto& box = (board.status & 1) ? loop.form.offset : loop.form.upRate;
      box.SetText(std::to_string(static_cast<std::int8_t>(board.data)));
    }
    loop.RunFor(kStep[(board.control >> 5) & 3]);
  }
  return 0;
}
