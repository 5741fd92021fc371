#pragma once
// `zr806 status`: asks the program running for this session (the desktop's,
// else the user's headless one, else the system unit's) and prints its answer.
#include <iosfwd>
#include <string>

namespace zr806 {

// The exit statuses, as monitoring scripts read them (2 stays the usage error's).
inline constexpr int kStatusHealthy = 0;
inline constexpr int kStatusNoAnswer = 1;  // a program runs but cannot be asked
inline constexpr int kStatusNotRunning = 3;
inline constexpr int kStatusNoBoard = 4;
inline constexpr int kStatusNoFrames = 5;
inline constexpr int kStatusSetsRefused = 6;
inline constexpr int kStatusChronyUnreached = 7;

// The exit status for a state the program named.
int StatusExitOf(const std::string& state);

// Prints the answer as lines in the manner of `chronyc tracking`, or as the JSON
// it came in (`json`); returns the exit status.
int RunStatusCommand(bool json, std::ostream& out, std::ostream& err);
// The same of the access service, for the board it reads: through its socket, as
// root or a member of its group.
int RunServiceStatusCommand(bool json, std::ostream& out, std::ostream& err);

}  // namespace zr806
