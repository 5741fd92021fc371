// The program's board kinds: its own two boards, and the access service's.
#include <array>
#include <memory>

#include "app/board_kinds.h"
#include "backends/service/service_link.h"

namespace zr806 {

namespace {

// The board and the clock through the access service, which holds both and
// serves frames: the panel polls nothing.
BoardChoice MakeServiceBoard(const BoardConfig& config, const MonotonicClock& mono,
                             Notices& notices, std::ostream&) {
  auto link = std::make_shared<ServiceLink>(config.socket, mono, notices);
  FrameSource* source = link.get();
  return {std::make_unique<ServiceBoard>(link),
          std::make_unique<ServiceClock>(link),
          {"the board behind the access service at " + config.socket,
           "check the service's board file, /etc/zr806/access.conf, and journalctl -u "
           "zr806-access"},
          nullptr,
          source,
          nullptr,
          link.get()};
}

constexpr std::array kKinds{
    BoardKind{"port", BoardConfig::Kind::Port, MakePortBoard},
    BoardKind{"simulated", BoardConfig::Kind::Simulated, MakeSimulatedBoard},
    BoardKind{"service", BoardConfig::Kind::Service, MakeServiceBoard},
};

}  // namespace

std::span<const BoardKind> BoardKinds() { return kKinds; }

}  // namespace zr806
