#pragma once
// Fakes for driving the core in simulated time.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backends/console/memory_form.h"
#include "backends/timers/timer_scheduler.h"
#include "panel/panel806.h"
#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/settings_store.h"
#include "platform/shell_tray.h"
#include "platform/system_clock.h"

namespace zr806::fake {

class ManualClock final : public MonotonicClock {
 public:
  MonoTime Now() const override { return now_; }
  MonoTime SinceBoot() const override { return now_ + asleep_; }
  void Set(MonoTime t) { now_ = t; }
  void Advance(MonoTime d) { now_ += d; }
  // The machine sleeps for `d`: the monotonic clock stands still meanwhile.
  void Suspend(MonoTime d) { asleep_ += d; }

 private:
  MonoTime now_{std::chrono::seconds(1000)};
  MonoTime asleep_{};
};

// Simulated time: a manual clock, a scheduler on it, and a form on that.
struct SimulatedLoop {
  ManualClock clock;
  TimerScheduler scheduler{clock};
  MemoryForm form{scheduler};

  // Advances time to `until`, stopping at every due instant to fire the timers
  // due there, as a punctual loop would.
  void RunUntil(MonoTime until);
  void RunFor(MonoTime d) { RunUntil(clock.Now() + d); }
  // The instants at which the loop woke from a sleep (a wait longer than the
  // console loop spins), kept when asked for: a long run would grow them.
  bool keepWakes = false;
  std::vector<MonoTime> wakes;
};

// The control's dispatch ids: the operations' identities.
enum class DispatchId : std::int32_t {
  ReadRegister = 6,
  WriteRegister = 10,
  BoardOpen = 48,
  BoardClose = 49,
};

// One call on the board control, with its dispatch id.
struct BoardCall {
  DispatchId op;
  std::int32_t reg = 0;
  std::int32_t value = 0;  // written value, or read result
  bool failed = false;
  bool operator==(const BoardCall&) const = default;
};

// A board whose register contents are set by the test; every call is recorded.
class ScriptedBoard final : public HardwareAccess {
 public:
  void BoardOpen() override;
  void BoardClose() override;
  std::int32_t ReadRegister(std::int32_t r) override;
  void WriteRegister(std::int32_t r, std::int16_t v) override;

  // Register contents returned by reads.
  std::int32_t reg[2] = {0, 0};
  // Operations that fail (throw Failure) while set.
  bool failOpen = false, failClose = false, failRead0 = false, failRead1 = false, failWrite = false;
  std::vector<BoardCall> calls;
  void ClearCalls() { calls.clear(); }
  // When set, every call also appends its name here ("BoardOpen", "ReadRegister(0)", ...).
  std::vector<std::string>* journal = nullptr;

  // Board side of one handshake phase: present field `index` with `bcd` in register 1.
  void Present(int index, int bcd) {
    reg[0] = 128 | index;
    reg[1] = bcd;
  }
  // Board side of the next phase: drop data ready (the index bits stay).
  void Drop() { reg[0] &= 0x7f; }
};

class MemoryStore final : public SettingsStore {
 public:
  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& fallback) override;
  bool SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                   const std::string& value, LockWait wait) override;
  std::string Location(const std::string& app) const override { return "/memory/" + app + ".ini"; }

  // "app/section/key" -> text
  std::map<std::string, std::string> values;
  // The panel's own values, under zr806/Startup/; "<absent>" for one not stored.
  std::string Stored(const std::string& key) const;
  void Store(const std::string& key, const std::string& value);
  bool failWrites = false;
  // Another program holds the lock: a save that may not wait is refused; one that
  // may, waits it out unless `lockOutlastsWait`.
  bool locked = false;
  bool lockOutlastsWait = false;
  int boundedWaits = 0;
  int writes = 0;
  std::vector<std::string>* journal = nullptr;  // "SaveSetting(key, value)"
};

struct ClockSet {
  TimeOfDay tod;
  MonoTime due;
};

class RecordingClock final : public SystemClock {
 public:
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override;
  std::vector<ClockSet> sets;
  // What each call answers; Set when unset.
  std::optional<SetResult> answer;
};

class RecordingFrames final : public FrameConsumer {
 public:
  struct Taken {
    Frame frame;
    MonoTime begins;
  };
  void TakeFrame(const Frame& frame, MonoTime begins) override { taken.push_back({frame, begins}); }
  std::vector<Taken> taken;
};

class RecordingShell final : public ShellTray {
 public:
  std::int32_t Shell_NotifyIconA(
      std::uint32_t message, std::span<const std::uint8_t, kNotifyIconDataSize> record) override;
  struct Call {
    std::uint32_t message;
    std::vector<std::uint8_t> record;
  };
  std::vector<Call> calls;
  bool fail = false;
  std::vector<std::string>* journal = nullptr;  // as ScriptedBoard::journal
};

class CollectingNotices final : public Notices {
 public:
  std::vector<std::string> messages;
  std::vector<Severity> severities;     // one for each of `messages`
  std::vector<const void*> conditions;  // one for each, null for a plain notice
  std::vector<const void*> withdrawn;

 protected:
  void Deliver(const std::string& message, Severity severity) override {
    DeliverCondition(message, severity, nullptr);
  }
  void DeliverCondition(const std::string& message, Severity severity,
                        const void* condition) override {
    messages.push_back(message);
    severities.push_back(severity);
    conditions.push_back(condition);
  }
  void WithdrawCondition(const void* condition) override { withdrawn.push_back(condition); }
};

// Two-digit BCD of 0..99: 45 -> 0x45.
constexpr int Bcd(int n) { return (n / 10) * 16 + n % 10; }

// One field through the four-phase handshake, 1 ms per phase as the polling timer sees it.
void SendField(SimulatedLoop& loop, ScriptedBoard& board, int index, int bcd);
// Hours, minutes, then seconds (which ends the frame), in 6 ms.
void SendFrame(SimulatedLoop& loop, ScriptedBoard& board, int h, int m, int s);

// The whole panel on fakes in simulated time. Start() creates Panel806, which runs
// Form_Load; until then the test may set up the board, store and shell.
struct PanelRig {
  SimulatedLoop loop;
  ScriptedBoard board;
  MemoryStore store;
  RecordingClock clock;
  RecordingShell shell;
  CollectingNotices notices;
  RecordingFrames frames;
  std::optional<Panel806> panel;
  std::vector<std::string> journal;

  // Board, store and shell calls, in one order.
  void Record() { board.journal = store.journal = shell.journal = &journal; }

  Panel806& Start() {
    return panel.emplace(loop.form,
                         PanelServices{board, store, clock, shell, notices, {}, &frames});
  }
};

}  // namespace zr806::fake
