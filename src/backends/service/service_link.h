#pragma once
// The board and the clock through the access service (zr806-access), which reads
// the board itself: frames come pushed on the socket, and the clock is set by
// asking for a set of one of them. Nothing here blocks: replies come in with the
// frames. Without the service the panel shows no time; the link comes back by
// itself once a second.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/frame_source.h"
#include "platform/hardware_access.h"
#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/system_clock.h"
#include "protocol/protocol.h"

namespace zr806 {

class ServiceLink final : public FrameSource {
 public:
  static constexpr MonoTime kRetry = std::chrono::seconds(1);

  ServiceLink(std::string socketPath, const MonotonicClock& mono, Notices& notices);
  ~ServiceLink() override;
  ServiceLink(const ServiceLink&) = delete;
  ServiceLink& operator=(const ServiceLink&) = delete;

  // Connects and says hello; throws Failure (told once) when the service cannot
  // be reached. From here on a lost link is sought again at each Tick.
  void Open();
  void Close();
  bool connected() const { return fd_ >= 0; }

  int Descriptor() const override { return epoll_; }
  void Readable() override;
  void OnFrame(std::function<void(const ServedFrame&)> handler) override {
    onFrame_ = std::move(handler);
  }
  void Tick() override;

  // The last frame that came, if the link has not been lost since.
  const std::optional<ServedFrame>& last() const { return last_; }
  // Asks for a set of frame `sequence`, due at `due`; the answer comes later and
  // is told when it is not a set. False when the request could not be sent.
  bool AskSet(std::uint32_t sequence, MonoTime due);
  // The process of another member that holds the clock, from the service's last
  // answer to a set; nothing once a set of ours is made.
  const std::optional<std::int32_t>& heldBy() const { return heldBy_; }
  // Why the service's last answer to a set was no set; empty after a set.
  const std::string& refusal() const { return refusal_; }
  // Runs with each answer to a set asked: made, refused, or not made (another
  // member holds the clock, or the link was lost before the answer came).
  void OnAnswer(std::function<void(const SetResult&)> handler) { onAnswer_ = std::move(handler); }

 private:
  void Connect();
  void Disconnect();
  void Lost(const std::string& why);
  void Answered(const access::Reply& reply);
  [[noreturn]] void Fail(const std::string& message);

  std::string path_;
  const MonotonicClock& mono_;
  Notices& notices_;
  int epoll_ = -1;
  int fd_ = -1;
  bool wanted_ = false;
  bool welcomed_ = false;
  std::optional<MonoTime> lastTry_;
  std::uint32_t requests_ = 0;
  std::optional<std::uint32_t> hello_;
  std::optional<ServedFrame> last_;
  std::function<void(const ServedFrame&)> onFrame_;
  NoticeLatch unreachable_;  // no service, no access, gone
  NoticeLatch refused_;      // a set the service or its clock did not make
  NoticeLatch busy_;         // another member holds the clock: nothing to mend
  std::optional<std::int32_t> heldBy_;
  std::string refusal_;
  std::function<void(const SetResult&)> onAnswer_;
  int awaiting_ = 0;  // sets asked on this connection, their answers not yet come
};

// HardwareAccess over the link: opening and closing only. The service polls the
// registers; here there are none to read.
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

// SystemClock over the link: a set names the last frame that came, whose time it
// must be; the service sets its own reading of that frame.
class ServiceClock final : public SystemClock {
 public:
  explicit ServiceClock(std::shared_ptr<ServiceLink> link) : link_(std::move(link)) {}
  SetResult SetLocalTimeOfDay(TimeOfDay tod, MonoTime due) override;

 private:
  std::shared_ptr<ServiceLink> link_;
};

}  // namespace zr806
