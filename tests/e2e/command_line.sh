#!/usr/bin/env bash
# The command line as a user meets it: the program's own options, Qt's taken as
# Qt takes them, anything else refused; a platform or display Qt could not use
# gives a run without a window and one line saying why, not an abort in Qt.
# Usage: command_line.sh path/to/zr806
set -euo pipefail
bin=$1
source "$(dirname "$0")/xsession.bash"
fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/*.out "$SCRATCH"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done >&2
  exit 1
}
usage='^usage: zr806 \[--help\] \[--version\]'

# 1. Those that answer and end: arguments | status | stdout | stderr (regular expressions).
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$SCRATCH/cfg" ZR806_BOARD_CONF="$SCRATCH/none.conf"
while IFS='|' read -r args status out err; do
  read -ra argv <<<"$args"
  rc=0
  timeout 30 "$bin" "${argv[@]}" >"$SCRATCH/run.out" 2>"$SCRATCH/run.err" </dev/null || rc=$?
  [ "$rc" -eq "$status" ] || fail "\"$args\": status $rc, not $status"
  if [ -n "$out" ]; then grep -qE "$out" "$SCRATCH/run.out" || fail "\"$args\": stdout"; else [ ! -s "$SCRATCH/run.out" ] || fail "\"$args\": stdout not empty"; fi
  if [ -n "$err" ]; then grep -qE "$err" "$SCRATCH/run.err" || fail "\"$args\": stderr"; else [ ! -s "$SCRATCH/run.err" ] || fail "\"$args\": stderr not empty"; fi
done <<EOT
--help|0|$usage|
--version|0|^zr806 2\.00$|
-platform xcb --version|0|^zr806 2\.00$|
--bogus|2||^zr806: unknown option "--bogus"$
--bogus|2||$usage
-h|0|$usage|
--help|0|zr806-board\.conf\(5\)|
board.conf|2||^zr806: unexpected argument "board.conf"$
-platform|2||^zr806: option "-platform" needs a value$
-session|2||$usage
EOT

# 2. Those that run: on a display, the desktop or, when Qt could not start, headless.
start_x_session
# Starts the program with arguments "$@"; its output goes to run.out/run.err.
# The files are emptied here, not only by the background start, which may come after
# the first look at them and leave the last run's lines to be found.
run() {
  : >"$SCRATCH/run.out"
  : >"$SCRATCH/run.err"
  "$bin" "$@" >"$SCRATCH/run.out" 2>"$SCRATCH/run.err" </dev/null &
  pid=$!
  track_pid "$pid"
}
stop() {
  kill "$pid"
  wait "$pid" || fail "$1 ended with status $?"
}
headless_because() {
  local why=$1
  shift
  run "$@"
  wait_for grep -q 'running without a window' "$SCRATCH/run.err" || fail "$*: no word of it"
  grep -qxF "zr806: $why; running without a window." "$SCRATCH/run.err" || fail "$*: why"
  [ "$(grep -c 'running without a window' "$SCRATCH/run.err")" -eq 1 ] || fail "$*: more lines"
  wait_for grep -q 'would set' "$SCRATCH/run.out" || fail "$*: the headless panel does not run"
  kill -0 "$pid" || fail "$*: did not run on"
  stop "$*"
}
headless_because 'there is no Qt platform "bogus"' -platform bogus
headless_because 'there is no Qt platform "bogus"' --platform bogus:opt=1
headless_because 'cannot open the display :199' -display :199
headless_because 'cannot open the display :199' -platform xcb -display :199

# What a session manager passes on restore, and Qt's others: the desktop starts.
run -session 1234abcd -platform xcb -display "$DISPLAY" -reverse -style=fusion
wait_for xdotool search --name '^ZR806 Time Sync 32$' || fail "-session: no panel window"
grep -q 'running without a window' "$SCRATCH/run.err" && fail "-session: ran headless"
stop "-session run"
# The levers are not for a GUI thread: the desktop says so once and runs without them.
# Without the rights to either, so a fall back to headless could not take them.
prlimit --rtprio=0 --memlock=0 -- setpriv --bounding-set=-sys_nice,-ipc_lock \
  --inh-caps=-sys_nice,-ipc_lock -- true || fail "cannot drop the levers' rights"
run_unprivileged() {
  : >"$SCRATCH/run.out"
  : >"$SCRATCH/run.err"
  prlimit --rtprio=0 --memlock=0 -- setpriv --bounding-set=-sys_nice,-ipc_lock \
    --inh-caps=-sys_nice,-ipc_lock -- "$bin" "$@" >"$SCRATCH/run.out" 2>"$SCRATCH/run.err" </dev/null &
  pid=$!
  track_pid "$pid"
}
run_unprivileged -P 1 -m -platform xcb -display "$DISPLAY"
wait_for xdotool search --name '^ZR806 Time Sync 32$' || fail "-P -m: no panel window"
grep -q 'running without a window' "$SCRATCH/run.err" && fail "-P -m: ran headless"
[ "$(grep -c -- '-P and -m' "$SCRATCH/run.err")" -eq 1 ] &&
  grep -qxF 'zr806: -P and -m are for the headless program and the access service; the desktop runs at ordinary priority with ordinary memory.' "$SCRATCH/run.err" ||
  fail "-P -m: not one line saying why"
[ "$(awk '{ sub(/.*\) /, ""); print $39 }' "/proc/$pid/stat")" -eq 0 ] || fail "-P -m: the desktop runs under SCHED_FIFO"
stop "-P -m run"
echo "command line: all passed"
