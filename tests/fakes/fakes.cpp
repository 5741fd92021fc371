/*
 * Moves simulated time from one due instant to the next and records what the core asks of its
 * board, store, clock and shell. The fakes note a call before they fail or answer, so failed
 * attempts show up too, and fakes given the same journal share one order of calls. SendField and
 * SendFrame tie the two halves together: they change the board's registers, then run the loop so
 * that the timers see the change.
 */
#include "fakes/fakes.h"

#include <utility>

#include "platform/failure.h"

namespace zr806::fake {

void SimulatedLoop::RunUntil(MonoTime until) {
  for (;;) {
    const auto next = scheduler.NextDue();
    // A timer due exactly at `until` still fires. NextDue is asked again on each pass, so a timer
    // armed by a firing also runs if it falls within the span.
    if (!next || *next > until) break;
    // A timer due 1 ms ahead counts as a wake; one due 20 us ahead does not.
    if (keepWakes && *next - clock.Now() > std::chrono::microseconds(50)) wakes.push_back(*next);
    // An overdue timer fires at the present time, since the clock must not be set back to its due
    // instant.
    if (*next > clock.Now()) clock.Set(*next);
    scheduler.FireDue();
  }
  // Lets the time after the last firing pass; otherwise RunFor would fall short and successive
  // calls would drift.
  clock.Set(until);
}

namespace {
void Note(std::vector<std::string>* journal, std::string what) {
  if (journal) journal->push_back(std::move(what));
}
}  // namespace

void ScriptedBoard::BoardOpen() {
  Note(journal, "BoardOpen");
  calls.push_back({DispatchId::BoardOpen, 0, 0, failOpen});
  if (failOpen) throw Failure("open failed");
}

void ScriptedBoard::BoardClose() {
  Note(journal, "BoardClose");
  calls.push_back({DispatchId::BoardClose, 0, 0, failClose});
  if (failClose) throw Failure("close failed");
}

std::int32_t ScriptedBoard::ReadRegister(std::int32_t r) {
  Note(journal, "ReadRegister(" + std::to_string(r) + ")");
  const bool fail = r == 0 ? failRead0 : failRead1;
  // The mask keeps the index inside the two registers. A failing read is logged with value 0, as
  // nothing was returned.
  calls.push_back({DispatchId::ReadRegister, r, fail ? 0 : reg[r & 1], fail});
  if (fail) throw Failure("read failed");
  return reg[r & 1];
}

void ScriptedBoard::WriteRegister(std::int32_t r, std::int16_t v) {
  Note(journal, "WriteRegister(" + std::to_string(r) + ", " + std::to_string(v) + ")");
  calls.push_back({DispatchId::WriteRegister, r, v, failWrite});
  if (failWrite) throw Failure("write failed");
}

std::string MemoryStore::GetSetting(const std::string& app, const std::string& section,
                                    const std::string& key, const std::string& fallback) {
  const auto it = values.find(app + "/" + section + "/" + key);
  return it == values.end() ? fallback : it->second;
}

bool MemoryStore::SaveSetting(const std::string& app, const std::string& section,
                              const std::string& key, const std::string& value, LockWait wait) {
  Note(journal, "SaveSetting(" + key + ", " + value + ")");
  if (failWrites) throw Failure("store is read-only");
  if (wait == LockWait::Bounded) ++boundedWaits;
  // Under a lock, a save that may not wait returns false and stores nothing. A bounded one throws
  // if the lock outlasts it, or else carries on as though the wait had succeeded; `writes` counts
  // just the saves that get that far.
  if (locked && wait == LockWait::None) return false;
  if (locked && lockOutlastsWait)
    throw Failure("cannot write " + Location(app) +
                  ": another program holds the lock on its folder");
  ++writes;
  values[app + "/" + section + "/" + key] = value;
  return true;
}

std::string MemoryStore::Stored(const std::string& key) const {
  const auto it = values.find("zr806/Startup/" + key);
  // The marker tells a key never stored from one stored as empty text.
  return it == values.end() ? "<absent>" : it->second;
}

void MemoryStore::Store(const std::string& key, const std::string& value) {
  values["zr806/Startup/" + key] = value;
}

SetResult RecordingClock::SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) {
  sets.push_back({tod, due});
  return answer.value_or(SetResult{});
}

std::int32_t RecordingShell::Shell_NotifyIconA(
    std::uint32_t message, std::span<const std::uint8_t, kNotifyIconDataSize> record) {
  Note(journal, "Shell_NotifyIconA(" + std::to_string(message) + ")");
  calls.push_back({message, {record.begin(), record.end()}});
  if (fail) throw Failure("no tray");
  return 1;
}

void SendField(SimulatedLoop& loop, ScriptedBoard& board, int index, int bcd) {
  // For index 2 the status register reads 130 (128 | 2) for the first millisecond and 2 for the
  // second, so the polling timer gets to see both levels.
  board.Present(index, bcd);
  loop.RunFor(std::chrono::milliseconds(1));
  board.Drop();
  loop.RunFor(std::chrono::milliseconds(1));
}

void SendFrame(SimulatedLoop& loop, ScriptedBoard& board, int h, int m, int s) {
  // 23:59:58 goes out as 0x23 at index 2, 0x59 at index 1 and 0x58 at index 0.
  SendField(loop, board, 2, Bcd(h));
  SendField(loop, board, 1, Bcd(m));
  SendField(loop, board, 0, Bcd(s));
}

}  // namespace zr806::fake
