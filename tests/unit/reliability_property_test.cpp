// Random board data and random failures through the handshake and the clock cycle,
// checked firing by firing against a reference model of the handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backends/sim/dry_run_clock.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

using namespace std::chrono_literals;

struct Call {
  bool write = false;
  std::int32_t reg = 0;
  std::int32_t value = 0;  // read result or written value
  bool failed = false;
};

// Answers every call from a random generator. Status values mostly toggle data
// ready (so edges are frequent) and data values are mostly BCD of a target time
// that is often a second before a carry, so frame ends, carries and "00:00:00"
// all come up; the rest is garbage of every width.
class RandomBoard final : public HardwareAccess {
 public:
  explicit RandomBoard(std::uint64_t seed) : rng_(seed) {}

  void BoardOpen() override { MaybeFail(); }
  void BoardClose() override { MaybeFail(); }
  std::int32_t ReadRegister(std::int32_t r) override {
    const std::int32_t v = r == 0 ? Status() : Data();
    const bool fail = Calm() ? false : Chance(failRate);
    calls.push_back({false, r, fail ? 0 : v, fail});
    if (fail) throw Failure("read failed");
    return v;
  }
  void WriteRegister(std::int32_t r, std::int16_t v) override {
    const bool fail = Calm() ? false : Chance(failRate);
    calls.push_back({true, r, v, fail});
    if (fail) throw Failure("write failed");
  }

  double failRate = 0.15;
  std::vector<Call> calls;

 private:
  bool Chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }
  int Pick(int n) { return std::uniform_int_distribution<>(0, n - 1)(rng_); }
  bool Calm() const { return !script_.empty() || quiet_ > 0; }
  void MaybeFail() {
    if (Chance(failRate)) throw Failure("failed");
  }

  std::int32_t Status() {
    // Now and then a clean frame, then a quiet spell long enough for the lag to run
    // out whatever a frame end does to a running lag.
    if (!script_.empty()) {
      const std::int32_t st = script_.front();
      script_.erase(script_.begin());
      index_ = st & 3;
      return st;
    }
    if (quiet_ > 0) return --quiet_, index_;
    if (Chance(0.002)) {
      NewTarget();
      script_ = {0x82, 0x02, 0x81, 0x01, 0x80, 0x00};
      ready_ = 0;
      quiet_ = 400 + Pick(400);
      return Status();
    }
    if (Chance(0.1)) return static_cast<std::int32_t>(rng_());  // often beyond 16 bits
    if (Chance(0.1)) return static_cast<std::int16_t>(rng_());
    if (Chance(0.7)) ready_ ^= 0x80;
    index_ = Pick(4);
    if (index_ == 0 && Chance(0.3)) NewTarget();
    return ready_ | index_ | (Chance(0.2) ? (Pick(32) << 2) : 0);
  }

  std::int32_t Data() {
    if (Chance(0.15)) return static_cast<std::int32_t>(rng_());
    if (Chance(0.15)) return Pick(256);
    const int value = index_ < 3 ? target_[index_] : Pick(100);
    return fake::Bcd(value) | (Chance(0.2) ? 0x80 : 0);
  }

  void NewTarget() {
    static constexpr int kEdges[][3] = {{59, 59, 23}, {59, 59, 9}, {59, 12, 4}, {58, 59, 23}};
    if (Chance(0.5)) {
      const auto& e = kEdges[Pick(4)];
      target_ = {e[0], e[1], e[2]};
    } else {
      target_ = {Pick(60), Pick(60), Pick(24)};
    }
  }

  std::mt19937_64 rng_;
  std::int32_t ready_ = 0;
  int index_ = 0;
  int quiet_ = 0;
  std::vector<std::int32_t> script_;
  std::array<int, 3> target_{59, 59, 23};  // seconds, minutes, hours
};

// What the handshake must do with the answers it got, written from the board's
// side: which calls a firing makes, and what TimeString a frame end gives.
struct Model {
  int drFlag = 0;
  int a = 0;
  int fields[4] = {0, 0, 0, 0};
  std::string timeString;
  int frameEnds = 0;

  static std::optional<std::int16_t> Fits16(const Call& c) {
    if (c.failed || c.value < std::numeric_limits<std::int16_t>::min() ||
        c.value > std::numeric_limits<std::int16_t>::max())
      return std::nullopt;
    return static_cast<std::int16_t>(c.value);
  }
  static std::optional<int> Bcd(int v) {
    int result = 0;
    for (int scale = 1; v != 0 || scale == 1; v /= 16, scale *= 10) {
      if (v % 16 > 9) return std::nullopt;
      result += v % 16 * scale;
    }
    return result;
  }
  static std::string TwoDigits(int n) {
    const std::string d = "0" + std::to_string(n);
    return d.substr(d.size() - 2);
  }

  void Prime(const std::vector<Call>& calls) {
    for (const Call& c : calls)
      if (!c.write && c.reg == 0) drFlag = Fits16(c).value_or(0) & 128;
  }

  // Empty when the calls are what the handshake must make; else what is wrong.
  std::string Firing(const std::vector<Call>& calls) {
    std::size_t i = 0;
    auto expect = [&](bool write, std::int32_t reg, std::int32_t value) -> const Call* {
      if (i >= calls.size()) return nullptr;
      const Call& c = calls[i++];
      if (c.write != write || c.reg != reg || (write && c.value != value)) return nullptr;
      return &c;
    };
    const Call* status = expect(false, 0, 0);
    if (!status) return "first call is not a read of register 0";
    const int st = Fits16(*status).value_or(0);
    if ((st & 128) != drFlag) {
      drFlag = st & 128;
      if (drFlag) {
        a = st & 3;
        const Call* data = expect(false, 1, 0);
        if (!data) return "rising edge without a read of register 1";
        if (const auto v = Fits16(*data))
          if (const auto bcd = Bcd(*v & 127)) fields[a] = *bcd;
        if (!expect(true, 0, 128)) return "rising edge without the acknowledge";
      } else {
        if (!expect(true, 0, 0)) return "falling edge without the release";
        if (a == 0) FrameEnd();
      }
    }
    if (i != calls.size()) return "extra calls";
    return {};
  }

  void FrameEnd() {
    ++frameEnds;
    int& s = fields[0];
    int& m = fields[1];
    int& h = fields[2];
    if (s < std::numeric_limits<std::int16_t>::max()) ++s;
    if (s == 60) {
      s = 0;
      ++m;
      if (m == 60) {
        m = 0;
        ++h;
        if (h == 24) h = 0;
      }
    }
    timeString = TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
  }
};

// Records every call the clock cycle makes and answers as the dry-run backend does.
class CheckingClock final : public SystemClock {
 public:
  CheckingClock(const Model& model, const MonotonicClock& mono)
      : model_(model), answer_(discard_, mono) {}
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override {
    const std::string text = Model::TwoDigits(tod.hours) + ":" + Model::TwoDigits(tod.minutes) +
                             ":" + Model::TwoDigits(tod.seconds);
    EXPECT_NE(text, "00:00:00");
    EXPECT_EQ(text, model_.timeString) << "a set that is not the last frame plus one second";
    const SetResult result = answer_.SetLocalTimeOfDay(tod, due);
    if (result.kind == SetResult::Kind::Set) {
      EXPECT_TRUE(IsTimeOfDay(tod)) << text;
      ++sets;
    } else {
      ++notSet;
    }
    return result;
  }
  int sets = 0, notSet = 0;

 private:
  const Model& model_;
  std::ostringstream discard_;
  DryRunClock answer_;
};

void RunSeed(std::uint64_t seed, int firings) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  fake::SimulatedLoop loop;
  RandomBoard board(seed);
  fake::MemoryStore store;
  store.Store("UpdatePeriod", "1");
  store.Store("Offset", "250");  // the shortest lag: the most cycles
  Model model;
  CheckingClock clock(model, loop.clock);
  fake::RecordingShell shell;
  fake::CollectingNotices notices;
  Panel806 panel(loop.form, {board, store, clock, shell, notices});
  model.Prime(board.calls);
  // The firings are driven one by one so that each one's calls can be checked.
  loop.form.pollingTimer.SetEnabled(false);

  int midnightsShown = 0;
  loop.form.timedis.OnShown([&](const std::string& text) { midnightsShown += text == "00:00:00"; });
  for (int n = 0; n < firings; ++n) {
    board.calls.clear();
    panel.PollingTimer_Timer();
    int reads = 0, writes = 0;
    for (const Call& c : board.calls) ++(c.write ? writes : reads);
    ASSERT_LE(reads, 2) << "firing " << n;
    ASSERT_LE(writes, 1) << "firing " << n;
    const std::string wrong = model.Firing(board.calls);
    ASSERT_EQ(wrong, "") << "firing " << n;
    ASSERT_EQ(panel.TimeString, model.timeString) << "firing " << n;
    loop.RunFor(1ms);  // the lag timer, when it is due
  }
  // The run must have reached the cases it is about.
  EXPECT_GT(model.frameEnds, firings / 50);
  EXPECT_GT(clock.sets, 80);
  EXPECT_GT(clock.notSet, 0);
  EXPECT_GT(midnightsShown, 0);
}

TEST(ReliabilityProperty, RandomRegistersAndFailuresNeverSetAWrongTime) {
  for (const std::uint64_t seed : {1u, 2u, 3u, 20240229u}) RunSeed(seed, 150'000);
}

}  // namespace
}  // namespace zr806
