#!/usr/bin/env bash
# A desktop with no tray at all (Xvfb and openbox only, as stock GNOME offers no
# tray): the panel is reached by starting the program again. The second start
# shows the running program's panel and exits 0, again and again; the socket is
# the user's alone; when the first ends, by its close box or a hang-up, it takes
# its socket with it; one killed leaves a socket that the next start takes over;
# a runtime directory others can enter is not used; a lock held on is waited for
# a bounded time; a second start says nothing of the board it does not run; the
# display named by -display is the session's.
#
# Usage: second_start.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"

title='ZR806 Time Sync 32'
panel_of() { xdotool search --pid "$1" --name "^$title\$" 2>/dev/null | head -1; }

# Starts the first program and waits until it serves the session.
start_first() {
  "$bin" >"$SCRATCH/first.log" 2>&1 &
  first=$!
  track_pid "$first"
  wait_for panel_of "$first" || fail "no panel window"
  panel=$(panel_of "$first")
  wait_for test -S "$sock" || fail "no socket at $sock"
}
# Starts the program again; it must end by itself, with status 0.
start_again() {
  local pid status=0
  "$bin" "$@" >>"$SCRATCH/again.log" 2>&1 &
  pid=$!
  track_pid "$pid"
  wait_for ended "$pid" || fail "the second start is still running"
  wait "$pid" || status=$?
  ((status == 0)) || fail "the second start ended with status $status"
}

start_x_session
printf 'board = simulated\n' >"$SCRATCH/board.conf"
export ZR806_BOARD_CONF="$SCRATCH/board.conf"
export ASAN_OPTIONS=detect_leaks=0
sock="$XDG_RUNTIME_DIR/zr806-panel-_${DISPLAY#:}.sock"

start_first
unmapped "$panel" || fail "the panel is shown at start"
[[ $(stat -c '%F %a %u' "$sock") == "socket 600 $(id -u)" ]] ||
  fail "the socket is $(stat -c '%F %a %u' "$sock")"

start_again -P 1 -m
wait_for mapped "$panel" || fail "a second start did not show the panel"
wait_for sh -c "[ \"\$(xdotool getactivewindow)\" = $panel ]" || fail "the shown panel has no focus"
[[ -z $(xdotool search --name "^$title\$" 2>/dev/null | grep -vx "$panel") ]] ||
  fail "a second panel window"
grep -q 'would set' "$SCRATCH/again.log" && fail "the second start ran the board"
grep -q 'simulated board' "$SCRATCH/again.log" && fail "the second start spoke of a board it does not run"
grep -q -- '-P and -m' "$SCRATCH/again.log" && fail "the second start spoke of levers it does not pull"

# HIDE, by mouse at its place in the panel; a start brings it back again.
xdotool mousemove --window "$panel" 216 132 click 1
wait_for unmapped "$panel" || fail "HIDE did not hide the panel"
start_again
wait_for mapped "$panel" || fail "a third start did not show the panel"
start_again  # shown already: still status 0
mapped "$panel" || fail "a start while shown hid the panel"

# The close box ends the first, and its socket goes with it.
wmctrl -c "$title"
wait_for ended "$first" || fail "closing the panel did not end the program"
wait "$first" || fail "the first program ended with status $?"
[[ ! -e $sock ]] || fail "the socket outlived the program"

# A hang-up ends it as the close box does.
start_first
kill -HUP "$first"
wait_for ended "$first" || fail "SIGHUP did not end the program"
wait "$first" || fail "the program ended with status $? after SIGHUP"
[[ ! -e $sock ]] || fail "the socket outlived the program after SIGHUP"

# Killed, it leaves its socket; the next start serves the session in its place.
start_first
kill -KILL "$first"
wait "$first" 2>/dev/null || true
[[ -S $sock ]] || fail "no socket left behind by the killed program"
start_first
kill -0 "$first" || fail "the start after a killed one did not run"
start_again
wait_for mapped "$panel" || fail "the panel of the start after a killed one was not shown"

# A runtime directory others can enter is not used: the program says so once
# and runs on, and a second start runs too.
wmctrl -c "$title"
wait_for ended "$first" || fail "the close box did not end the program"
chmod 755 "$XDG_RUNTIME_DIR"
"$bin" >"$SCRATCH/open.log" 2>&1 &
a=$!
track_pid "$a"
wait_for grep -q 'closed to others' "$SCRATCH/open.log" || fail "no word about the runtime directory"
[[ $(grep -c 'closed to others' "$SCRATCH/open.log") -eq 1 ]] || fail "told more than once"
wait_for panel_of "$a" || fail "the program did not run on without its socket"
[[ ! -e $sock ]] || fail "a socket in a directory others can enter"
chmod 700 "$XDG_RUNTIME_DIR"
kill "$a"
wait_for ended "$a" || fail "SIGTERM did not end the program"

# The session's lock held on by another process: a start waits for it no longer
# than its wait (shortened here), names the lock and its holder, and ends.
lock="$XDG_RUNTIME_DIR/zr806-panel-_${DISPLAY#:}.lock"
flock -o "$lock" sleep 600 &
holder=$!
track_pid "$holder"
wait_for grep -q "FLOCK .* $holder " /proc/locks || fail "flock took no lock"
wait_for grep -q . "/proc/$holder/task/$holder/children" || fail "flock ran nothing"
sleeper=$(cat "/proc/$holder/task/$holder/children")
track_pid "$sleeper"
status=0
ZR806_SESSION_WAIT_MS=300 timeout 60 "$bin" >"$SCRATCH/held.log" 2>&1 || status=$?
((status == 1)) || fail "a start under a held lock ended with status $status"
grep -qxF "zr806: the session lock $lock is held by process $holder (flock) and was not let go within 300 ms; not starting." \
  "$SCRATCH/held.log" || fail "the held lock and its holder were not named"
kill "$sleeper" "$holder"
wait "$holder" 2>/dev/null || true

# With DISPLAY unset, the display named by -display is the session: its socket
# is there, and a second start the same way shows the panel.
env -u DISPLAY "$bin" -display "$DISPLAY" >"$SCRATCH/named.log" 2>&1 &
first=$!
track_pid "$first"
wait_for panel_of "$first" || fail "-display: no panel window"
wait_for test -S "$sock" || fail "-display: no socket at $sock"
timeout 60 env -u DISPLAY "$bin" -display "$DISPLAY" >"$SCRATCH/again.log" 2>&1 ||
  fail "-display: the second start ended with status $?"
wait_for mapped "$(panel_of "$first")" || fail "-display: a second start did not show the panel"
echo "PASS"
