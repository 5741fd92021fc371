#pragma once
// The whole panel on the simulated board in simulated time, with the board's
// seconds known in monotonic terms so that every clock set can be judged.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backends/sim/sim_board.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806::reliability {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr nanoseconds kDay = 24h;

// Passes calls on to a board, failing a share of them at random, or all of them
// while the device is gone.
class FaultyBoard final : public HardwareAccess {
 public:
  FaultyBoard(HardwareAccess& inner, const MonotonicClock& clock, std::uint64_t seed)
      : inner_(inner), clock_(clock), rng_(seed) {}

  void BoardOpen() override {
    Maybe();
    inner_.BoardOpen();
  }
  void BoardClose() override {
    Maybe();
    inner_.BoardClose();
  }
  std::int32_t ReadRegister(std::int32_t r) override {
    Maybe();
    return inner_.ReadRegister(r);
  }
  void WriteRegister(std::int32_t r, std::int16_t v) override {
    ++writes;
    Maybe();
    inner_.WriteRegister(r, v);
  }

  double failRate = 0;
  bool vanished = false;
  std::uint64_t writes = 0;
  std::vector<MonoTime> faults;  // when calls failed at random, in order

  bool FaultBetween(MonoTime from, MonoTime to) const {
    const auto it = std::lower_bound(faults.begin(), faults.end(), from);
    return it != faults.end() && *it <= to;
  }

 private:
  void Maybe() {
    if (vanished) throw Failure("no such device");
    if (failRate > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < failRate) {
      faults.push_back(clock_.Now());
      throw Failure("I/O error");
    }
  }

  HardwareAccess& inner_;
  const MonotonicClock& clock_;
  std::mt19937_64 rng_;
};

struct SimRig {
  explicit SimRig(nanoseconds boardStart, std::uint64_t seed = 1)
      : boardAtOrigin(boardStart), board(sim, loop.clock, seed) {}

  fake::SimulatedLoop loop;
  const MonoTime origin = loop.clock.Now();
  const nanoseconds boardAtOrigin;
  SimBoard sim{[this] { return BoardAt(loop.clock.Now()); }};
  FaultyBoard board;
  fake::MemoryStore store;
  fake::RecordingClock clock;
  fake::RecordingShell shell;
  fake::CollectingNotices notices;
  std::optional<Panel806> panel;

  Panel806& Start(const std::string& updatePeriod = "1", const std::string& offset = "0") {
    store.Store("UpdatePeriod", updatePeriod);
    store.Store("Offset", offset);
    return panel.emplace(loop.form, PanelServices{board, store, clock, shell, notices});
  }

  nanoseconds BoardAt(MonoTime t) const { return boardAtOrigin + (t - origin); }
  MonoTime MonoOf(nanoseconds board) const { return origin + (board - boardAtOrigin); }

  // The board's time of day at monotonic instant t.
  TimeOfDay TimeOfDayAt(MonoTime t) const {
    const auto s = std::chrono::floor<std::chrono::seconds>(BoardAt(t)).count() % 86400;
    return {static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
  }

  // A set's due instant less the instant at which its second began on the board
  // (the occurrence of that time of day nearest to the due instant).
  nanoseconds Error(const fake::ClockSet& set) const {
    const nanoseconds b = BoardAt(set.due);
    const nanoseconds tod = std::chrono::hours(set.tod.hours) +
                            std::chrono::minutes(set.tod.minutes) +
                            std::chrono::seconds(set.tod.seconds);
    nanoseconds start = std::chrono::floor<std::chrono::days>(b) + tod;
    if (start - b > kDay / 2) start -= kDay;
    if (b - start > kDay / 2) start += kDay;
    return set.due - MonoOf(start);
  }
  // With no offset, a set is due within a polling interval of the board's second
  // (the frame's end is taken at the middle of the interval in which it was seen).
  bool Right(const fake::ClockSet& set) const {
    const nanoseconds e = Error(set);
    return e >= -1ms && e <= 2ms;
  }
};

}  // namespace zr806::reliability
