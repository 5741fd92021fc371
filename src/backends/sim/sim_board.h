#pragma once
// A simulated ZR806 board: the same four operations, answered from a model of the
// board driven by a time source. It has no thread; its state catches up with the
// time source on every call.
//
// For each board second S it presents one frame, fields in the order hours,
// minutes, seconds, each with the four-phase handshake: raise data ready with the
// field's index and BCD value, wait for the acknowledge (128), drop data ready,
// wait for the release (0). The first field rises at S + 200 ms. The seconds field
// drops at S + 350 ms, however early it was acknowledged, so that the frame ends
// at a fixed point of the second; hours and minutes drop as soon as acknowledged.
// A frame still unfinished when the next one is due is abandoned.
//
// A board that waits keeps its frame instead, as long as it takes, and answers
// every edge at once, seconds included: a late poll anywhere in the handshake
// moves its frame's end. Its first field rises at S + 345.5 ms, so that a poller
// taking each edge at its next 1 ms tick acknowledges the seconds field, and so
// drops it, four ticks and on average half a tick later, at S + 350 ms. Once free
// it presents the frame of the second it is in.
//
// The first field may be placed in time: presented that long after the board was
// made (0: already presented when the program first looks).
//
// As a real board does, its second may run a few ppm off the PC's and may step
// (Source), and each register read may cost time: a one-byte pread of /dev/port
// is a system call of about 0.8 us, which a loop that polls densely pays.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/system_clock.h"

namespace zr806 {

class SimBoard final : public HardwareAccess {
 public:
  // The board's time now; its time of day is the value modulo 24 hours. It may
  // jump either way (it may follow the PC's wall clock).
  using BoardTime = std::function<std::chrono::nanoseconds()>;

  static constexpr std::chrono::milliseconds kFrameStart{200};
  static constexpr std::chrono::milliseconds kFrameEnd{350};
  static constexpr std::chrono::microseconds kWaitingFrameStart{350'000 - 4'500};
  // An abandoned frame that still held data ready drops it this long before the
  // next frame rises: a program that started up seeing it high (and so waits for
  // it to fall) must get to see it low, or it would never take a field.
  static constexpr std::chrono::milliseconds kRestartGap{20};

  struct Options {
    bool waits = false;                                  // never abandons a frame
    std::optional<std::chrono::nanoseconds> firstField;  // after creation
    // Spent in every register read, on the steady clock (not the board's).
    std::chrono::nanoseconds readCost{0};
  };
  // How the board's second runs beside the monotonic clock.
  struct Drift {
    double ppm = 0;                                // parts per million fast (negative: slow)
    std::optional<std::chrono::nanoseconds> step;  // added to its time once, ...
    std::chrono::nanoseconds stepAfter{};          // ... this long after the source was made
  };

  explicit SimBoard(BoardTime now) : SimBoard(std::move(now), Options{}) {}
  SimBoard(BoardTime now, Options options);

  // With neither, the PC's local wall time (real time plus the zone's offset).
  // With a start, that time of day at this call; with `ahead`, the PC's local time
  // at this call plus `ahead`. Both count on with `mono`, which must outlive the
  // source, and never follow the PC's clock again: a time daemon fed from a board
  // that followed it would chase its own corrections. `drift` applies to all three.
  static BoardTime Source(std::optional<TimeOfDay> start, const MonotonicClock& mono,
                          std::optional<std::chrono::milliseconds> ahead = std::nullopt);
  static BoardTime Source(std::optional<TimeOfDay> start, const MonotonicClock& mono,
                          std::optional<std::chrono::milliseconds> ahead, Drift drift);

  // Board time at which the frame of second `secondStart` ends when its seconds
  // field is acknowledged in time (a board that waits: on average, by a poller
  // on time).
  static constexpr std::chrono::nanoseconds FrameEnd(std::chrono::nanoseconds secondStart) {
    return secondStart + kFrameEnd;
  }
  // Board time at which the seconds field of the last finished frame dropped:
  // FrameEnd of its second, or the acknowledge when that came later (a board
  // that waits: the acknowledge).
  std::optional<std::chrono::nanoseconds> LastFrameEnd() const { return lastFrameEnd_; }

  void BoardOpen() override {}
  void BoardClose() override {}
  // Register 0: bit 7 data ready, bits 0-1 the index of the field being handed
  // over (2 hours, 1 minutes, 0 seconds), else 0. Register 1: the last field's
  // value in BCD. Other registers: Failure.
  std::int32_t ReadRegister(std::int32_t r) override;
  // Register 0 takes 128 (acknowledge) and 0 (release) where the handshake expects
  // them and ignores any other write; register 1 ignores writes.
  void WriteRegister(std::int32_t r, std::int16_t v) override;

 private:
  enum class Phase {
    Idle,          // data ready low, no field pending
    Gap,           // data ready low before an abandoning frame's first field
    Presenting,    // data ready high, waiting for the acknowledge
    Acknowledged,  // seconds field taken, data ready high until the frame's end
    Dropped,       // data ready low, waiting for the release
  };

  void CatchUp(std::chrono::nanoseconds t);
  void Raise();

  BoardTime now_;
  bool waits_;
  std::chrono::nanoseconds readCost_;
  std::optional<std::chrono::nanoseconds> firstAt_;
  Phase phase_ = Phase::Idle;
  std::optional<std::chrono::nanoseconds> frame_;  // second of the current frame
  int position_ = 0;                               // 0 hours, 1 minutes, 2 seconds
  std::chrono::nanoseconds dropAt_{};
  std::uint8_t data_ = 0;
  std::optional<std::chrono::nanoseconds> lastFrameEnd_;
};

}  // namespace zr806
