#!/usr/bin/env bash
# DISPLAY naming a screen the live X server does not have (Xvfb has one): Qt
# would abort; the program runs headless instead, with one line saying why, and
# its clock cycle runs. Screen 0 of the same server gets the window.
#
# Usage: wrong_screen.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"

fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/*.log "$SCRATCH"/*.out; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
}

start_x_session
printf 'board = simulated\n' >"$SCRATCH/board.conf"
export ZR806_BOARD_CONF="$SCRATCH/board.conf"
export ASAN_OPTIONS=detect_leaks=0

DISPLAY=$DISPLAY.1 "$bin" >"$SCRATCH/run.out" 2>"$SCRATCH/run.log" &
zr=$!
track_pid "$zr"
wait_for grep -q 'would set' "$SCRATCH/run.out" || fail "no clock set"
# One line why, beside the simulated board's own word.
[[ $(grep -vc 'runs on the simulated board' "$SCRATCH/run.log") -eq 1 ]] || fail "not one line on stderr"
grep -qx "zr806: DISPLAY=$DISPLAY.1 names screen 1, which that X server does not have; running without a window." \
  "$SCRATCH/run.log" || fail "the line: $(cat "$SCRATCH/run.log")"
kill -TERM "$zr"
wait "$zr" || fail "ended with status $? after SIGTERM"

DISPLAY=$DISPLAY.0 "$bin" >"$SCRATCH/screen0.out" 2>"$SCRATCH/screen0.log" &
zr=$!
track_pid "$zr"
wait_for xdotool search --pid "$zr" --name '^ZR806 Time Sync 32$' || fail "no window on screen 0"
kill -TERM "$zr"
wait "$zr" || fail "ended with status $? after SIGTERM on screen 0"
echo "PASS"
