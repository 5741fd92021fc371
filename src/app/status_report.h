#pragma once
// The answer a running program gives `zr806 status`: one JSON object, which the
// command prints as it is (--json) or as lines.
#include <optional>
#include <string>
#include <string_view>

#include "app/board_config.h"
#include "backends/linux/chrony_feed.h"
#include "backends/service/service_link.h"
#include "clock/clock_record.h"

namespace zr806 {

// What the program runs on, fixed at start-up.
struct StatusSource {
  std::string board;     // the board file's kind ("port", "simulated", "service")
  std::string name;      // as the notices name it
  bool missing = false;  // the board file was unusable: no board at all
  BoardConfig::Clock clock = BoardConfig::Clock::DryRun;
  std::optional<int> realtimePriority;
  bool lockMemory = false;
  const ChronyFeed* chrony = nullptr;
  const ServiceLink* service = nullptr;
};

StatusSource DescribeSource(const BoardConfigLoad& load, const std::string& name,
                            const ChronyFeed* chrony, const ServiceLink* service = nullptr);

// The state a status names first, and the command's exit status for it.
enum class StatusState { kHealthy, kNoBoard, kNoFrames, kSetsRefused, kChronyUnreached };
StatusState StateOf(const StatusSource& source, const ClockFacts& facts);
const char* StateName(StatusState state);

// `form`: "desktop" or "headless".
std::string StatusJson(const StatusSource& source, std::string_view form, const ClockFacts& facts);

}  // namespace zr806
