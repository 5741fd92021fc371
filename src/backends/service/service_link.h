#pragma once
// The board and the clock through the access service (zr806-access): one request
// per call, answered within a few milliseconds or failed, so the panel's polling,
// handshake and clock cycle stay as they are. Without the service every call
// fails as a missing board does; the link comes back by itself once a second.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/frames.h"
#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/system_clock.h"
#include "protocol/protocol.h"

namespace zr806 {

class ServiceLink {
 public:
  static constexpr MonoTime kDeadline = std::chrono::milliseconds(5);
  // Once per connection, off the polling path: the service may first have to accept
  // it, or be started for it (socket activation).
  static constexpr MonoTime kOpenDeadline = std::chrono::milliseconds(250);
  static constexpr MonoTime kRetry = std::chrono::seconds(1);

  ServiceLink(std::string socketPath, const MonotonicClock& mono, Notices& notices);
  ~ServiceLink();
  ServiceLink(const ServiceLink&) = delete;
  ServiceLink& operator=(const ServiceLink&) = delete;

  // The board is wanted from here on: connects and opens it now, or at the
  // next call a second or more after the last try. Throws Failure until it holds it.
  void Open();
  // Releases the board and the connection.
  void Close();
  // One request on the open board; throws Failure when it is not open, the
  // service does not answer in time, refuses, or goes away. `Set` requests are
  // answered, not thrown: a refused set is a SetResult.
  access::Reply Call(access::Request request);
  bool open() const { return state_ == State::Open; }

 private:
  enum class State { Disconnected, Connected, Open };

  void EnsureOpen();
  void Connect();
  void SetDeadline(MonoTime deadline);
  access::Reply Exchange(access::Request request);
  void Disconnect();
  void Lost(const std::string& why);
  [[noreturn]] void Fail(NoticeLatch& latch, const std::string& message);

  std::string path_;
  const MonotonicClock& mono_;
  Notices& notices_;
  int fd_ = -1;
  State state_ = State::Disconnected;
  bool wanted_ = false;
  std::optional<MonoTime> lastTry_;
  std::uint32_t sequence_ = 0;
  NoticeLatch unreachable_;  // no service, no access, gone, busy
  NoticeLatch slow_;
  NoticeLatch boardFailed_;
};

// HardwareAccess over the link.
class ServiceBoard final : public HardwareAccess {
 public:
  explicit ServiceBoard(std::shared_ptr<ServiceLink> link) : link_(std::move(link)) {}
  void BoardOpen() override { link_->Open(); }
  void BoardClose() override { link_->Close(); }
  std::int32_t ReadRegister(std::int32_t r) override;
  void WriteRegister(std::int32_t r, std::int16_t v) override;

 private:
  std::shared_ptr<ServiceLink> link_;
};

// SystemClock over the link: the service sets the clock. Every frame goes to the
// service too, for a clock of its that takes every frame (chrony's feed).
class ServiceClock final : public SystemClock, public FrameConsumer {
 public:
  explicit ServiceClock(std::shared_ptr<ServiceLink> link) : link_(std::move(link)) {}
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override;
  // A frame the service does not take is its business; the link tells its own failures.
  void TakeFrame(const Frame& frame, MonoTime begins) override;

 private:
  std::shared_ptr<ServiceLink> link_;
};

}  // namespace zr806
