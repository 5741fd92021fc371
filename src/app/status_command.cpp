/*
 * Asks a running program, or the access service, how it fares, and turns the answer into printed
 * lines or JSON and an exit status. RunStatusCommand tries the status sockets in turn, takes the
 * first answer, which is JSON, and lets the state named in it decide the exit status.
 * RunServiceStatusCommand sends one request over the service's socket, gets key=value lines back
 * and works out the state itself. Both write answers to out and complaints to err.
 */
#include "app/status_command.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>

#include "app/board_config.h"
#include "backends/linux/status_socket.h"
#include "protocol/protocol.h"
#include "text/session_name.h"

namespace zr806 {

namespace {

constexpr std::chrono::seconds kAnswerWithin{3};

struct StateExit {
  const char* state;
  int exit;
};
// The strings must match StateName in status_report.cpp letter for letter, since they travel
// between the programs as text; one that is missing here ends as kStatusNoAnswer.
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
  // The size is judged without the sign, which the output keeps: -1500 gives "-1.500 s" and 12.5
  // gives "+12.500 ms".
  if (std::fabs(ms) >= 1000) return Format("%+.3f s", ms / 1000);
  return Format("%+.3f ms", ms);
}

// The unit grows with the age: 90 gives "90.0 s ago", 300 gives "5 min ago" and 9000 gives "2.5 h
// ago".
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

// Missing members read as empty objects, empty strings or 0, so an answer lacking some still
// prints. StatusJson writes null for what is not known yet, and the isString and isDouble tests
// below tell that null from a real value such as 0.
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
       src["name"].toString().toStdString() + " (board = " + src["board"].toString().toStdString() +
           ")");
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
  // Mean, spread and span are null until there is a sample, so the whole line waits for the first
  // one.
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
  if (o["service"].isObject()) {
    const QJsonObject s = o["service"].toObject();
    Line(out, "Clock holder",
         s["held_by"].isDouble()
             ? "process " + std::to_string(s["held_by"].toInt()) +
                   ", another member: it keeps the clock, this one sets it when that one ends"
             : "this program, when the service takes its sets");
    if (!s["refusal"].toString().isEmpty())
      Line(out, "Service refused", s["refusal"].toString().toStdString());
  }
  // The service polls the board itself, so StatusJson leaves polls_per_s null there; the service
  // member then tells that case from a rate not measured yet.
  std::string polling = poll["polls_per_s"].isDouble()
                            ? Format("%.0f polls/s", poll["polls_per_s"].toDouble())
                        : o["service"].isObject() ? "by the access service (zr806 status --service)"
                                                  : "polls/s not yet known";
  if (poll["wakeups_per_s"].isDouble())
    polling += Format(", %.0f wakeups/s", poll["wakeups_per_s"].toDouble());
  Line(out, "Polling", polling);
}

}  // namespace

// An unknown state, the empty one included, counts as no answer, so a script does not take it for
// healthy.
int StatusExitOf(const std::string& state) {
  for (const StateExit& e : kExits)
    if (state == e.state) return e.exit;
  return kStatusNoAnswer;
}

// The first program that answers settles the result. Sockets that fail or stay silent are
// remembered and passed over, and matter only when none answers.
int RunStatusCommand(bool json, std::ostream& out, std::ostream& err) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string session = SessionName(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  bool silent = false;
  std::string failed;
  for (const std::string& path : StatusPathsToAsk(runtime, session)) {
    const StatusReply reply = AskStatus(path, kAnswerWithin);
    // A continue goes on to the next path; only the break under kAnswered leaves the switch and
    // reaches the parsing below.
    switch (reply.kind) {
      case StatusReply::Kind::kNotRunning:
        continue;
      case StatusReply::Kind::kSilent:
        silent = true;
        // Silence replaces an earlier failure's reason, and the test in the next case keeps a
        // later failure from replacing it.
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
    // A silent program, or one whose socket denies access, counts as running, so the status is not
    // kStatusNotRunning. Other failures print their reason and then count as not running. The test
    // looks for a word in the reason, so a change of that wording changes the exit status.
    if (silent || failed.find("Permission") != std::string::npos) return kStatusNoAnswer;
  }
  if (json)
    out << "{\"program\":\"zr806\",\"state\":\"not running\"}\n";
  else
    err << "zr806: no zr806 runs for this session or this machine\n";
  return kStatusNotRunning;
}

namespace {

// An empty why means success, and only then is text the service's answer; otherwise why is the
// message for the user and exit the status to return.
struct ServiceAnswer {
  int exit = kStatusHealthy;
  std::string text, why;
};

// Sends one status request and waits for its reply within kAnswerWithin. The SOCK_SEQPACKET socket
// keeps message boundaries, so one recv yields one whole message and nothing has to be pieced
// together.
ServiceAnswer AskService(const std::string& path) {
  using namespace access;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof to.sun_path)
    return {kStatusNoAnswer, {}, "cannot ask the access service at " + path};
  // Closes the socket on every return from here on.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // No socket file, or a file nobody listens on, means the service is down; other errors, such
    // as a denied permission, mean it could not be asked.
    if (errno == ENOENT || errno == ECONNREFUSED)
      return {kStatusNotRunning, {}, "the access service does not run (" + path + ")"};
    return {
        kStatusNoAnswer,
        {},
        path + ": " + std::strerror(errno) + " (only root and the members of its group may ask)"};
  }
  Request ask = RequestFor(Op::Status);
  ask.sequence = 1;
  const auto message = Encode(ask);
  // MSG_NOSIGNAL turns a connection closed by the other end into an EPIPE error instead of a
  // SIGPIPE that would end the program.
  if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size()))
    return {kStatusNoAnswer, {}, path + ": " + std::strerror(errno)};
  // The deadline is fixed once, so frames arriving in between cannot stretch the wait: one read
  // after 1.2 s leaves 1800 ms for the next poll.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return {kStatusNoAnswer, {}, "the access service did not answer"};
    // The spare byte makes an overlong message arrive as longer than kMaxMessage rather than cut
    // to exactly that size.
    std::uint8_t buffer[kMaxMessage + 1];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {kStatusNoAnswer, {}, "the access service closed the connection"};
    const std::span<const std::uint8_t> got(buffer, static_cast<std::size_t>(n));
    // The service may send frames on the same connection before it replies; they are skipped.
    if (IsFrame(got)) continue;
    const auto reply = ParseReply(got, Op::Status);
    if (!reply) return {kStatusNoAnswer, {}, "the access service's answer is not a status"};
    if (reply->status != Status::Ok) return {kStatusNoAnswer, {}, reply->text};
    return {kStatusHealthy, reply->text, {}};
  }
}

// A string as JSON writes it, quotes and escapes included.
std::string JsonText(const std::string& s) {
  // QJsonDocument is built from an array or an object, so the text goes into an array and the two
  // brackets come off: a"b becomes ["a\"b"], then "a\"b".
  const QByteArray a =
      QJsonDocument(QJsonArray{QString::fromStdString(s)}).toJson(QJsonDocument::Compact);
  return a.mid(1, a.size() - 2).toStdString();
}

}  // namespace

int RunServiceStatusCommand(bool json, std::ostream& out, std::ostream& err) {
  const BoardConfigLoad load = LoadBoardConfig(BoardConfigPath());
  // A board file that is unusable or names another kind of board does not stop the question: the
  // default socket is asked then.
  const std::string path = load.config && load.config->kind == BoardConfig::Kind::Service
                               ? load.config->socket
                               : BoardConfig{}.socket;
  const ServiceAnswer answer = AskService(path);
  if (!answer.why.empty()) {
    err << "zr806: " << answer.why << "\n";
    if (json) out << "{\"program\":\"zr806-access\",\"state\":\"not running\"}\n";
    return answer.exit;
  }
  std::map<std::string, std::string> f;
  std::size_t at = 0;
  // Each line is split at its first '=', so a value may hold more of them: last_refusal=a=b gives
  // the value a=b. Lines without '=' are dropped, a repeated key keeps its last value, and the
  // last line needs no newline.
  while (at < answer.text.size()) {
    const auto end = answer.text.find('\n', at);
    const std::string line = answer.text.substr(at, end - at);
    if (const auto eq = line.find('='); eq != std::string::npos)
      f[line.substr(0, eq)] = line.substr(eq + 1);
    at = end == std::string::npos ? answer.text.size() : end + 1;
  }
  const auto get = [&f](const char* key) {
    const auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
  };
  // An absent key gives -1, which the age test below reads as no frame yet.
  const auto number = [&f, &get](const char* key) {
    return f.count(key) ? std::atof(get(key).c_str()) : -1.0;
  };
  const double age = number("last_age_ms");
  std::string state = "healthy";
  int exit = kStatusHealthy;
  // Lack of frames outranks a refusal. An age of 4999 ms passes and 5000 does not.
  if (age < 0 || age >= 5000) {
    state = "no frames";
    exit = kStatusNoFrames;
  } else if (!get("last_refusal").empty()) {
    state = "sets refused";
    exit = kStatusSetsRefused;
  }
  const bool ours = f.count("holder_uid") && std::atol(get("holder_uid").c_str()) == getuid();
  std::string holder = "nobody: the clock is not set through the service";
  if (f.count("holder_pid"))
    holder = "process " + get("holder_pid") + " of user " + get("holder_uid") +
             (ours ? "" : " (another member: healthy)");
  if (json) {
    out << "{\"program\":\"zr806-access\",\"state\":" << JsonText(state)
        << ",\"socket\":" << JsonText(path);
    for (const auto& [key, value] : f) {
      // Only plain digits go out as a JSON number; an empty value, -5 or 1.5 stays a quoted
      // string.
      const bool numeric =
          !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      out << "," << JsonText(key) << ":" << (numeric ? value : JsonText(value));
    }
    out << "}\n";
    return exit;
  }
  Line(out, "Service", "zr806-access at " + path);
  Line(out, "State", state);
  if (f.count("last"))
    Line(out, "Last frame",
         get("last") + ", " + Ago(age / 1000) +
             (get("settable") == "1" ? "" : " (shown, not settable)"));
  else
    Line(out, "Last frame", "none yet");
  Line(out, "Frames", get("frames") + " served");
  Line(out, "Clock holder", holder);
  std::string sets = get("sets") + " made, " + get("refused") + " refused";
  if (!get("last_refusal").empty()) sets += " (" + get("last_refusal") + ")";
  if (f.count("last_set_ago_ms")) sets += ", the last " + Ago(number("last_set_ago_ms") / 1000);
  Line(out, "Sets", sets);
  return exit;
}

}  // namespace zr806
