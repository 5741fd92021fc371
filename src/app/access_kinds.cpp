// The access service's board kinds: the boards it reads itself. It links no way
// to another service, so its file cannot name one.
#include <array>

#include "app/board_kinds.h"

namespace zr806 {

namespace {
constexpr std::array kKinds{
    BoardKind{"port", BoardConfig::Kind::Port, MakePortBoard},
    BoardKind{"simulated", BoardConfig::Kind::Simulated, MakeSimulatedBoard},
};
}  // namespace

std::span<const BoardKind> BoardKinds() { return kKinds; }

}  // namespace zr806
