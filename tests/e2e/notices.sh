#!/usr/bin/env bash
# Notices where the user looks: priority prefixes on the journal's stream only,
# and desktop notifications from the real program reaching a notification
# service (a stand-in on a private session bus).
# Usage: notices.sh path/to/zr806   (ZR806_NOTIFICATION_STANDIN: the stand-in)
set -euo pipefail
bin=$1
standin=${ZR806_NOTIFICATION_STANDIN:?the stand-in notification service}
source "$(dirname "$0")/xsession.bash"

fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/*.err "$SCRATCH"/notices.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done >&2
  exit 1
}
# Waits up to 30 s for file $1 to hold a line matching $2.
wait_line() {
  local tries=300
  until grep -qE "$2" "$1" 2>/dev/null; do
    ((--tries > 0)) || return 1
    sleep 0.1
  done
}
# Starts the program on board settings $2, stderr to NAME.err; more env in "${@:3}".
start() {
  local name=$1 conf=$2
  printf '%s\n' "$conf" >"$SCRATCH/$name.conf"
  : >"$SCRATCH/$name.err"
  env ZR806_BOARD_CONF="$SCRATCH/$name.conf" XDG_CONFIG_HOME="$SCRATCH/$name.cfg" "${@:3}" \
    "$bin" >/dev/null 2>>"$SCRATCH/$name.err" &
  pid=$!
  track_pid "$pid"
}
# A line on stderr comes before the stop handlers are in place: SIGTERM is sent only
# once the program catches it (bit 15 - 1 of its caught signals), so that it ends
# through its shutdown.
catches_term() {
  local caught
  caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status") && (((16#$caught >> 14) & 1))
}
stop() {
  wait_for catches_term "$pid" || fail "$1 does not catch SIGTERM"
  kill "$pid"
  wait "$pid" || fail "$1 ended with status $?"
}

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
# 1. The journal: its stream is a socket, here a file: only its device and inode matter.
stream() { stat -c '%d:%i' "$SCRATCH/$1.err"; }
: >"$SCRATCH/journal.err"
start journal $'board = simulated' JOURNAL_STREAM="$(stream journal)"
wait_line "$SCRATCH/journal.err" 'running without a window' || fail "no line about the display"
stop "journal run"
grep -qx '<4>zr806: runs on the simulated board, never sets the clock.*' "$SCRATCH/journal.err" ||
  fail "the warning has no <4>"
grep -qx 'zr806: no display .*' "$SCRATCH/journal.err" || fail "a headless start is more than info"

: >"$SCRATCH/bad.err"
start bad $'board = port\nbsae = 0x300' JOURNAL_STREAM="$(stream bad)"
wait_line "$SCRATCH/bad.err" 'running without a window' || fail "no line about the display"
stop "bad settings run"
grep -q '^<3>.*line 2' "$SCRATCH/bad.err" || fail "the error has no <3>"

# Inherited by a program whose stderr goes elsewhere: no prefixes.
: >"$SCRATCH/other.err"
start elsewhere $'board = simulated' JOURNAL_STREAM="$(stream other)"
wait_line "$SCRATCH/elsewhere.err" 'running without a window' || fail "no line about the display"
stop "run with another stream"
grep -q '^<' "$SCRATCH/elsewhere.err" && fail "prefixes on a stream that is not the journal's"

# 2. The desktop, with no tray: a private bus, and the stand-in service on it.
start_x_session
"$standin" --print-config "unix:dir=$SCRATCH" >"$SCRATCH/bus.conf"
dbus-daemon --nofork --print-address=1 --config-file="$SCRATCH/bus.conf" >"$SCRATCH/bus.address" &
track_pid $!
wait_for test -s "$SCRATCH/bus.address" || fail "no private bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$SCRATCH/bus.address")
"$standin" >"$SCRATCH/notices.log" &
track_pid $!
wait_line "$SCRATCH/notices.log" '^serving$' || fail "the stand-in did not start"

start desktop $'board = simulated'
wait_line "$SCRATCH/notices.log" $'^1\tzr806\truns on the simulated board, never sets the clock' ||
  fail "the simulated board was not told on the desktop"
wait_line "$SCRATCH/notices.log" $'^1\tzr806\tthis desktop has no system tray' ||
  fail "the missing tray was not told on the desktop"
grep -q 'running without a window' "$SCRATCH/desktop.err" && fail "ran without a window"
stop "desktop run"

# Told before the window's loop runs (the board settings) and while it runs (the
# settings file, read at the panel's start-up).
start failing $'board = port\nbsae = 0x300' XDG_CONFIG_HOME=/dev/null/zr806
wait_line "$SCRATCH/notices.log" $'^2\tzr806\tboard config .*line 2: unknown setting "bsae"' ||
  fail "the bad board settings were not told on the desktop"
wait_line "$SCRATCH/notices.log" $'^1\tzr806\tthe settings file /dev/null/zr806/.*using the defaults' ||
  fail "the unreadable settings file was not told on the desktop"
stop "run with failures"
[ "$(grep -c 'simulated board' "$SCRATCH/notices.log")" -eq 1 ] || fail "told more than once a run"
[ "$(grep -c 'the settings file' "$SCRATCH/notices.log")" -eq 1 ] || fail "told more than once a cause"
echo "notices: all passed"
