/*
 * Turns a description of the program, made at start-up, and a snapshot of its clock facts into one
 * JSON object. DescribeSource fills the description from the board file, StateOf picks the single
 * state worth naming first, and StatusJson writes everything through Json, an append-only writer.
 * The member names and state strings are read back by status_command.cpp, so the two must change
 * together.
 */
#include "app/status_report.h"

#include <unistd.h>

#include <cstdio>

#include "board/board_watch.h"

namespace zr806 {

namespace {

const char* ClockName(BoardConfig::Clock clock) {
  switch (clock) {
    case BoardConfig::Clock::Set:
      return "set";
    case BoardConfig::Clock::DryRun:
      return "dry-run";
    case BoardConfig::Clock::Chrony:
      return "chrony";
  }
  return "";
}

// Just enough JSON: an object written member by member.
class Json {
 public:
  // Writes the comma before each member but the first of its object. One flag serves all depths,
  // because Open and Close set it for the level they move to.
  Json& Key(std::string_view key) {
    out_ += first_ ? "" : ",";
    first_ = false;
    String(key);
    out_ += ':';
    return *this;
  }
  Json& Str(std::string_view key, std::string_view value) {
    Key(key);
    String(value);
    return *this;
  }
  Json& Num(std::string_view key, double value, const char* format = "%.6g") {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    Key(key);
    out_ += text;
    return *this;
  }
  Json& Int(std::string_view key, long long value) {
    Key(key);
    out_ += std::to_string(value);
    return *this;
  }
  Json& Bool(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
  }
  Json& Null(std::string_view key) {
    Key(key);
    out_ += "null";
    return *this;
  }
  // MonoTime counts nanoseconds: 1234567 becomes 1.2346, and no value becomes null.
  Json& Ms(std::string_view key, std::optional<MonoTime> t) {
    return t ? Num(key, static_cast<double>(t->count()) * 1e-6, "%.4f") : Null(key);
  }
  Json& S(std::string_view key, std::optional<MonoTime> t) {
    return t ? Num(key, static_cast<double>(t->count()) * 1e-9, "%.3f") : Null(key);
  }
  Json& Open(std::string_view key) {
    Key(key);
    out_ += '{';
    first_ = true;
    return *this;
  }
  // Back in the outer object, which now has a member, so the next key needs a comma even if the
  // closed object was empty.
  Json& Close() {
    out_ += '}';
    first_ = false;
    return *this;
  }
  // Adds the brace that matches the one out_ starts with; objects opened with Open must be closed
  // before.
  std::string Take() { return out_ + '}'; }

 private:
  void String(std::string_view s) {
    out_ += '"';
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (u < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", u);
        out_ += esc;
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }
  std::string out_ = "{";
  bool first_ = true;
};

}  // namespace

// The chrony and service arguments are kept as bare pointers, so both must outlive the result. An
// unusable board file returns early with clock still at its DryRun default. realtimePriority and
// lockMemory are not filled in here.
StatusSource DescribeSource(const BoardConfigLoad& load, const std::string& name,
                            const ChronyFeed* chrony, const ServiceLink* service) {
  StatusSource s;
  s.name = name;
  s.chrony = chrony;
  s.service = service;
  if (!load.config) {
    s.missing = true;
    s.board = "none";
    return s;
  }
  switch (load.config->kind) {
    case BoardConfig::Kind::Simulated:
      s.board = "simulated";
      break;
    case BoardConfig::Kind::Port:
      s.board = "port";
      break;
    case BoardConfig::Kind::Service:
      s.board = "service";
      break;
  }
  s.clock = load.config->clock;
  return s;
}

// The first test that holds wins, so the order is the ranking: a program without frames that also
// refuses sets reports no frames.
StatusState StateOf(const StatusSource& source, const ClockFacts& facts) {
  if (source.missing || !facts.boardOpen) return StatusState::kNoBoard;
  if (facts.frames == 0 || facts.lastFrameAge >= BoardWatch::kNoFrames)
    return StatusState::kNoFrames;
  // The service's refusal arrives after the set was asked for, so it is looked up in the link and
  // not only in facts.
  if (facts.refusing || (source.service && !source.service->refusal().empty()))
    return StatusState::kSetsRefused;
  if (source.chrony && !source.chrony->failure().empty()) return StatusState::kChronyUnreached;
  return StatusState::kHealthy;
}

const char* StateName(StatusState state) {
  switch (state) {
    case StatusState::kHealthy:
      return "healthy";
    case StatusState::kNoBoard:
      return "no board";
    case StatusState::kNoFrames:
      return "no frames";
    case StatusState::kSetsRefused:
      return "sets refused";
    case StatusState::kChronyUnreached:
      return "chrony not reached";
  }
  return "";
}

// What is not known yet is written as null and not left out, so the readers can tell it from a
// measured 0.
std::string StatusJson(const StatusSource& source, std::string_view form, const ClockFacts& f) {
  Json j;
  j.Str("program", "zr806").Str("form", form).Int("pid", getpid());
  j.Str("state", StateName(StateOf(source, f)));
  j.Open("source").Str("board", source.board).Str("name", source.name);
  j.Bool("simulated", source.board == "simulated").Str("clock", ClockName(source.clock));
  j.Int("realtime_priority", source.realtimePriority.value_or(0))
      .Bool("lock_memory", source.lockMemory);
  j.Bool("board_open", f.boardOpen).Close();

  j.Open("frames").Int("count", static_cast<long long>(f.frames));
  if (f.lastFrame)
    j.Str("last", TimeOfDayText(*f.lastFrame)).S("last_age_s", f.lastFrameAge);
  else
    j.Null("last").Null("last_age_s");
  j.Int("last_minute", f.framesLastMinute).Int("missed", static_cast<long long>(f.missed));
  if (f.ratePpm)
    j.Num("board_rate_ppm", *f.ratePpm, "%.3f").S("rate_span_s", f.rateSpan);
  else
    j.Null("board_rate_ppm").Null("rate_span_s");
  j.Close();

  j.Open("offset").Ms("last_ms", f.offset);
  // An uncertainty means nothing without an offset, so both are null together.
  j.Ms("uncertainty_ms", f.offset ? std::optional(f.offsetUncertainty) : std::nullopt);
  j.Int("samples", static_cast<long long>(f.offsets));
  // Before the first sample the mean, spread and span hold no measurement and go out as null.
  const bool some = f.offsets > 0;
  j.Ms("mean_ms", some ? std::optional(f.offsetMean) : std::nullopt);
  j.Ms("spread_ms", some ? std::optional(f.offsetSpread) : std::nullopt);
  j.S("span_s", some ? std::optional(f.offsetSpan) : std::nullopt);
  if (f.driftPpm)
    j.Num("drift_ppm", *f.driftPpm, "%.3f");
  else
    j.Null("drift_ppm");
  // A set every second leaves no frames between sets to see a drift in.
  j.Bool("drift_visible", !(f.steps && f.period == 1)).Close();

  j.Open("sets").Bool("steps", f.steps).Int("period", f.period);
  j.Int("count", static_cast<long long>(f.sets));
  j.S("last_ago_s", f.lastSetAgo);
  if (f.lastSetAgo)
    j.Str("last_to", TimeOfDayText(f.lastSetTo));
  else
    j.Null("last_to");
  j.Ms("last_step_ms", f.lastStep).Int("refused", static_cast<long long>(f.refused));
  j.Str("last_refusal", f.lastRefusal).Int("not_set", static_cast<long long>(f.notSet));
  j.S("next_in_s", f.nextSetIn).Close();

  // The chrony and service objects are left out when unused; PrintLines takes their presence as
  // the sign to print their lines.
  if (source.chrony) {
    j.Open("chrony").Str("socket", source.chrony->path());
    j.Int("samples", static_cast<long long>(source.chrony->sent()));
    j.Bool("reaching", source.chrony->failure().empty()).Str("error", source.chrony->failure());
    j.Close();
  }

  if (source.service) {
    // The service answers a set after it is asked: who holds the clock comes here.
    j.Open("service");
    // PrintLines reads null here as this program holding the clock.
    if (source.service->heldBy())
      j.Int("held_by", *source.service->heldBy());
    else
      j.Null("held_by");
    j.Str("refusal", source.service->refusal()).Close();
  }

  j.Open("polling");
  // On the service the loop's timer only ticks: the service polls the board.
  if (f.pollsPerSecond && !source.service)
    j.Num("polls_per_s", *f.pollsPerSecond, "%.1f");
  else
    j.Null("polls_per_s");
  if (f.wakeupsPerSecond)
    j.Num("wakeups_per_s", *f.wakeupsPerSecond, "%.1f");
  else
    j.Null("wakeups_per_s");
  j.Close();
  return j.Take();
}

}  // namespace zr806
