#include "backends/linux/clock_target.h"

#include <time.h>

#include <cstdio>
#include <optional>

namespace zr806 {

namespace {

std::string DateText(const std::tm& day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1,
                day.tm_mday);
  return text;
}

struct DayCandidate {
  std::tm day{};                       // the local date, normalised
  std::optional<std::time_t> instant;  // tod on that date, the nearer one if repeated
  std::optional<std::time_t> nominal;  // an instant near tod there, to rank the dates
};

// mktime with both daylight-saving guesses: a time that exists once round-trips
// through localtime_r for one guess, a repeated one for both, a skipped one for
// neither (mktime then shifts it, which still serves to rank the date).
DayCandidate OnDay(const std::tm& today, int dayOffset, TimeOfDay tod, std::time_t aim) {
  DayCandidate c;
  c.day = today;
  c.day.tm_mday += dayOffset;
  c.day.tm_hour = 12;  // noon normalises the date without meeting a change of offset
  c.day.tm_isdst = -1;
  std::mktime(&c.day);
  auto distance = [aim](std::time_t x) { return x > aim ? x - aim : aim - x; };
  for (int isdst : {0, 1}) {
    std::tm want = c.day;
    want.tm_hour = tod.hours;
    want.tm_min = tod.minutes;
    want.tm_sec = tod.seconds;
    want.tm_isdst = isdst;
    const std::time_t t = std::mktime(&want);
    std::tm back{};
    if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &back)) continue;
    if (!c.nominal) c.nominal = t;
    if (back.tm_year == c.day.tm_year && back.tm_mon == c.day.tm_mon &&
        back.tm_mday == c.day.tm_mday && back.tm_hour == tod.hours && back.tm_min == tod.minutes &&
        back.tm_sec == tod.seconds) {
      if (!c.instant || distance(t) < distance(*c.instant)) c.instant = t;
    }
  }
  if (c.instant) c.nominal = c.instant;
  return c;
}

}  // namespace

ClockTarget ComputeClockTarget(std::int64_t nowRealtimeNs, TimeOfDay tod, std::int64_t latenessNs) {
  if (!IsTimeOfDay(tod))
    return {ClockTarget::Kind::NotSet, 0, TimeOfDayText(tod) + " is not a time of day"};
  if (latenessNs < 0) latenessNs = 0;
  tzset();  // localtime_r need not look at TZ or /etc/localtime again by itself

  // What the clock read when `tod` was due; the new time is placed nearest to that.
  const std::int64_t dueNs = nowRealtimeNs - latenessNs;
  const std::time_t aim = static_cast<std::time_t>(dueNs / kNsPerSecond);
  std::tm today{};
  if (!localtime_r(&aim, &today))
    return {ClockTarget::Kind::NotSet, 0, "the current time has no local date"};

  auto gap = [dueNs](std::time_t t) {
    const std::int64_t d = static_cast<std::int64_t>(t) * kNsPerSecond - dueNs;
    return d < 0 ? -d : d;
  };
  std::optional<DayCandidate> best;
  for (int dayOffset : {0, -1, 1}) {  // today first, so it wins a tie
    DayCandidate c = OnDay(today, dayOffset, tod, aim);
    if (!c.nominal) continue;
    if (!best || gap(*c.nominal) < gap(*best->nominal)) best = std::move(c);
  }
  if (!best) return {ClockTarget::Kind::NotSet, 0, "the local time zone has no such date"};
  if (!best->instant)
    return {ClockTarget::Kind::NotSet, 0,
            TimeOfDayText(tod) + " does not exist on " + DateText(best->day) +
                " in the local time zone (skipped at a daylight-saving change)"};
  return {ClockTarget::Kind::Set,
          static_cast<std::int64_t>(*best->instant) * kNsPerSecond + latenessNs,
          {}};
}

}  // namespace zr806
