#!/usr/bin/env bash
# The panel window under a real X server and window manager: created hidden, out
# of the taskbar, 253 x 158 pixels inside a frame that is the window manager's,
# fixed in size, with a close box and no minimise or maximise box. Closing it
# through the window manager, or SIGTERM, runs the shutdown sequence and ends the
# program with status 0.
#
# Usage: window_xvfb.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"

fail() { echo "FAIL: $*" >&2; exit 1; }
prop() { xprop -id "$win" "$1" 2>/dev/null; }

start_x_session
printf 'board = simulated\n' >"$SCRATCH/board.conf"
export ZR806_BOARD_CONF="$SCRATCH/board.conf"
# Qt's D-Bus library keeps an allocation to the end, and LeakSanitizer does not run
# under a debugger anyway.
export ASAN_OPTIONS=detect_leaks=0

# The shutdown sequence leaves no trace outside the process (simulated board, no
# tray yet), so a debugger notes its steps without stopping.
traced=0
command -v gdb >/dev/null && traced=1 || echo "note: no gdb, so the shutdown steps are not checked one by one"
start_program() {
  if ((traced)); then
    gdb -q -nx -batch \
      -ex 'set breakpoint pending on' \
      -ex 'handle SIGTERM nostop noprint pass' \
      -ex 'dprintf zr806::SimBoard::BoardClose,"zr806-e2e: BoardClose\n"' \
      -ex 'dprintf zr806::RemoveTrayIcon,"zr806-e2e: RemoveTrayIcon\n"' \
      -ex run --args "$bin" >"$SCRATCH/run.log" 2>&1 &
  else
    "$bin" >"$SCRATCH/run.log" 2>&1 &
  fi
  runner=$!
  track_pid "$runner"
  wait_for xdotool search --name '^ZR806 Time Sync 32$' || fail "no panel window"
  win=$(xdotool search --name '^ZR806 Time Sync 32$' | head -1)
}
# The program ended with status 0 after the shutdown steps, in order.
check_ended() {
  for _ in $(seq 300); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$runner" 2>/dev/null; then fail "still running after $1"; fi
  wait "$runner" && status=0 || status=$?
  { grep -v '^dry run' "$SCRATCH/run.log" || true; } | tail -n 20
  if ((traced)); then
    grep -q 'exited normally' "$SCRATCH/run.log" || fail "no status 0 after $1"
    steps=$(grep -o 'zr806-e2e: [A-Za-z]*' "$SCRATCH/run.log" | cut -d' ' -f2 | tr '\n' ' ')
    [[ "$steps" == "BoardClose RemoveTrayIcon " ]] || fail "shutdown steps after $1: $steps"
  else
    ((status == 0)) || fail "exit status $status after $1"
  fi
}

start_program
# The window exists from the start, unmapped.
xwininfo -id "$win" | grep -q 'Map State: IsUnMapped' || fail "the window is shown at start"
prop _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "no skip-taskbar state"
hints=$(prop WM_NORMAL_HINTS)
grep -q 'minimum size: 253 by 158' <<<"$hints" || fail "minimum size: $hints"
grep -q 'maximum size: 253 by 158' <<<"$hints" || fail "maximum size: $hints"

# _MOTIF_WM_HINTS = flags, functions, decorations, ...: close, no minimise or maximise.
read -r _ functions decorations _ < <(prop _MOTIF_WM_HINTS | sed 's/.*= //; s/,/ /g')
(( (functions & 0x20) != 0 )) || fail "no close function ($functions)"
(( (functions & 0x18) == 0 )) || fail "minimise or maximise function ($functions)"
(( (decorations & 0x60) == 0 )) || fail "minimise or maximise box ($decorations)"

# Shown as the tray will show it (there is no tray yet): map it, and let openbox frame it.
xdotool windowmap "$win"
wait_for sh -c "xprop -id $win _NET_FRAME_EXTENTS | grep -q '= '" || fail "not framed"
geometry=$(xwininfo -id "$win")
width=$(awk '/^  Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^  Height:/ {print $2}' <<<"$geometry")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
read -r left right top bottom < <(prop _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
[[ "$width x $height" == "253 x 158" ]] || fail "client area $width x $height"
echo "client 253 x 158; outer $((width + left + right)) x $((height + top + bottom)) with openbox's frame ($left, $right, $top, $bottom)"
[[ "$((x - left)),$((y - top))" == "85,105" ]] || fail "frame at $((x - left)),$((y - top)), not 85,105"
actions=$(prop _NET_WM_ALLOWED_ACTIONS)
grep -q _NET_WM_ACTION_CLOSE <<<"$actions" || fail "cannot be closed: $actions"
! grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE)' <<<"$actions" || fail "resizable: $actions"
# openbox keeps a minimise button on every window, whatever the window asks for.
prop _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "in the taskbar once shown"

# Close it through the window manager, as the close box does.
wmctrl -i -c "$win"
check_ended "the close box"

# SIGTERM closes it the same way.
start_program
program=$(xprop -id "$win" _NET_WM_PID | sed 's/.*= //')  # not the debugger's
[[ $program =~ ^[0-9]+$ ]] || fail "no pid on the window"
kill -TERM "$program"
check_ended "SIGTERM"
echo "PASS"
