#include "platform/sim/dry_run_clock.h"

#include <cstdio>
#include <string>

namespace zr806 {
namespace {

std::string Text(TimeOfDay t) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hours, t.minutes, t.seconds);
  return text;
}

}  // namespace

SetResult DryRunClock::SetLocalTimeOfDay(TimeOfDay tod, MonoTime) {
  if (!IsTimeOfDay(tod)) return {SetResult::Kind::NotSet, "not a time of day: " + Text(tod)};
  // Flushed line by line: the output is often a pipe read as it comes.
  out_ << "dry run: would set the time of day to " << Text(tod) << std::endl;
  return {SetResult::Kind::Set, ""};
}

}  // namespace zr806
