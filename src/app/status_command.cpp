#include "app/status_command.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "backends/linux/status_socket.h"
#include "text/session_name.h"

namespace zr806 {

namespace {

constexpr std::chrono::seconds kAnswerWithin{3};

struct StateExit {
  const char* state;
  int exit;
};
constexpr StateExit kExits[] = {
    {"healthy", kStatusHealthy},
    {"no board", kStatusNoBoard},
    {"no frames", kStatusNoFrames},
    {"sets refused", kStatusSetsRefused},
    {"chrony not reached", kStatusChronyUnreached},
};

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "1.234 ms" from milliseconds, or seconds once it is one or more.
std::string Ms(double ms) {
  if (std::fabs(ms) >= 1000) return Format("%+.3f s", ms / 1000);
  return Format("%+.3f ms", ms);
}

std::string Ago(double s) {
  if (s < 120) return Format("%.1f s ago", s);
  if (s < 7200) return Format("%.0f min ago", s / 60);
  return Format("%.1f h ago", s / 3600);
}

void Line(std::ostream& out, const char* label, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "%-16s: ", label);
  out << head << text << '\n';
}

void PrintLines(const QJsonObject& o, std::ostream& out) {
  const QJsonObject src = o["source"].toObject(), fr = o["frames"].toObject(),
                    off = o["offset"].toObject(), sets = o["sets"].toObject(),
                    poll = o["polling"].toObject();
  const std::string clock = src["clock"].toString().toStdString();
  std::string levers;
  if (src["realtime_priority"].toInt() > 0)
    levers += ", -P " + std::to_string(src["realtime_priority"].toInt());
  if (src["lock_memory"].toBool()) levers += ", -m";
  Line(out, "Program",
       "zr806 " + o["form"].toString().toStdString() + ", pid " + std::to_string(o["pid"].toInt()));
  Line(out, "Source",
       src["name"].toString().toStdString() + " (board = " +
           src["board"].toString().toStdString() + ")");
  Line(out, "Clock", clock + levers);
  Line(out, "State", o["state"].toString().toStdString());

  if (fr["last"].isString())
    Line(out, "Last frame",
         fr["last"].toString().toStdString() + ", " + Ago(fr["last_age_s"].toDouble()));
  else
    Line(out, "Last frame", "none yet");
  Line(out, "Frames",
       std::to_string(fr["last_minute"].toInt()) + " in the last minute, " +
           Format("%.0f", fr["count"].toDouble()) + " in all, " +
           Format("%.0f", fr["missed"].toDouble()) + " s missed");
  if (fr["board_rate_ppm"].isDouble())
    Line(out, "Board rate",
         Format("%+.3f ppm", fr["board_rate_ppm"].toDouble()) +
             " against CLOCK_MONOTONIC_RAW, over " +
             Format("%.0f s", fr["rate_span_s"].toDouble()));
  else
    Line(out, "Board rate", "not yet known");

  if (off["last_ms"].isDouble()) {
    const double ms = off["last_ms"].toDouble();
    Line(out, "PC offset",
         Ms(ms) + Format(" +/- %.3f ms", off["uncertainty_ms"].toDouble()) +
             (ms > 0 ? " (the PC ahead of the board)" : " (the PC behind the board)"));
  } else {
    Line(out, "PC offset", "not yet known");
  }
  const bool steps = sets["steps"].toBool();
  if (off["samples"].toDouble() > 0) {
    std::string drift;
    if (!off["drift_visible"].toBool())
      drift = "; with period 1 the clock is set every second, so no drift can be seen";
    else if (off["drift_ppm"].isDouble())
      drift = Format(", drift %+.3f ppm", off["drift_ppm"].toDouble());
    else
      drift = ", drift not yet seen";
    Line(out, steps ? "Since last set" : "Since start",
         Format("%.0f frames", off["samples"].toDouble()) + " over " +
             Format("%.0f s", off["span_s"].toDouble()) + ", mean " +
             Ms(off["mean_ms"].toDouble()) + ", spread " +
             Format("%.3f ms", off["spread_ms"].toDouble()) + drift);
  }

  std::string last;
  if (clock == "chrony") {
    last = "none: chronyd sets the clock from the samples";
  } else if (sets["last_to"].isString()) {
    last = (steps ? "" : "dry run, would have set ") + sets["last_to"].toString().toStdString() +
           ", " + Ago(sets["last_ago_s"].toDouble());
    if (sets["last_step_ms"].isDouble()) last += ", step " + Ms(sets["last_step_ms"].toDouble());
  } else {
    last = "none yet";
  }
  Line(out, "Last set", last);
  if (clock != "chrony") {
    std::string count = Format("%.0f ", sets["count"].toDouble()) +
                        (steps ? "made" : "would be made") + ", " +
                        Format("%.0f refused", sets["refused"].toDouble());
    if (!sets["last_refusal"].toString().isEmpty())
      count += " (" + sets["last_refusal"].toString().toStdString() + ")";
    if (sets["next_in_s"].isDouble())
      count += Format(", next in %.0f s", sets["next_in_s"].toDouble());
    count += ", period " + std::to_string(sets["period"].toInt()) + " s";
    Line(out, "Sets", count);
  }
  if (o["chrony"].isObject()) {
    const QJsonObject c = o["chrony"].toObject();
    Line(
        out, "Chrony",
        Format("%.0f samples sent to ", c["samples"].toDouble()) +
            c["socket"].toString().toStdString() +
            (c["reaching"].toBool() ? ", reaching it"
                                    : ", not reaching it: " + c["error"].toString().toStdString()));
  }
  std::string polling = poll["polls_per_s"].isDouble()
                            ? Format("%.0f polls/s", poll["polls_per_s"].toDouble())
                            : "polls/s not yet known";
  if (poll["wakeups_per_s"].isDouble())
    polling += Format(", %.0f wakeups/s", poll["wakeups_per_s"].toDouble());
  Line(out, "Polling", polling);
}

}  // namespace

int StatusExitOf(const std::string& state) {
  for (const StateExit& e : kExits)
    if (state == e.state) return e.exit;
  return kStatusNoAnswer;
}

int RunStatusCommand(bool json, std::ostream& out, std::ostream& err) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string session = SessionName(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  bool silent = false;
  std::string failed;
  for (const std::string& path : StatusPathsToAsk(runtime, session)) {
    const StatusReply reply = AskStatus(path, kAnswerWithin);
    switch (reply.kind) {
      case StatusReply::Kind::kNotRunning:
        continue;
      case StatusReply::Kind::kSilent:
        silent = true;
        failed = "zr806 runs (" + path + ") but did not answer within " +
                 std::to_string(kAnswerWithin.count()) + " s";
        continue;
      case StatusReply::Kind::kFailed:
        if (failed.empty()) failed = reply.reason;
        continue;
      case StatusReply::Kind::kAnswered:
        break;
    }
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply.text), &error);
    if (!doc.isObject()) {
      err << "zr806: the answer at " << path << " is not a status\n";
      return kStatusNoAnswer;
    }
    const QJsonObject o = doc.object();
    if (json)
      out << reply.text << '\n';
    else
      PrintLines(o, out);
    return StatusExitOf(o["state"].toString().toStdString());
  }
  if (!failed.empty()) {
    err << "zr806: " << failed << "\n";
    if (silent || failed.find("Permission") != std::string::npos) return kStatusNoAnswer;
  }
  if (json)
    out << "{\"program\":\"zr806\",\"state\":\"not running\"}\n";
  else
    err << "zr806: no zr806 runs for this session or this machine\n";
  return kStatusNotRunning;
}

}  // namespace zr806
