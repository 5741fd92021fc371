#!/usr/bin/env bash
# The program on Wayland, under weston's headless backend (with Qt's Wayland
# platform): on pure Wayland it runs on Wayland, with no tray, its panel hidden
# until a second start shows it (seen in weston's own screenshots); when the
# compositor goes, the program ends, and a start with WAYLAND_DISPLAY naming the
# gone compositor runs headless with one line saying why. With an X display
# beside the compositor, as XWayland gives, it runs on X11.
#
# Usage: wayland_weston.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"

for tool in weston weston-screenshooter; do
  command -v "$tool" >/dev/null || fail "no $tool (tools/deps.sh test installs it)"
done
maps() { grep -q "$2" "/proc/$1/maps"; }

start_x_session  # the X display stands in for XWayland below
printf 'board = simulated\n' >"$SCRATCH/board.conf"
export ZR806_BOARD_CONF="$SCRATCH/board.conf"
export ASAN_OPTIONS=detect_leaks=0
wl=zr806-wl-$$
weston --backend=headless-backend.so --use-pixman --debug --idle-time=0 --width=640 \
  --height=480 --socket="$wl" --log="$SCRATCH/weston.log" >/dev/null 2>&1 &
weston=$!
track_pid "$weston"

# The panel's pixels in a screenshot of weston's output: its green HIDE button
# and artwork.
mkdir "$SCRATCH/shots"
green_pixels() {
  rm -f "$SCRATCH/shots"/*.png
  (cd "$SCRATCH/shots" && WAYLAND_DISPLAY=$wl weston-screenshooter) >/dev/null 2>&1 || return 1
  convert "$SCRATCH"/shots/*.png -fuzz 8% -fill white -opaque '#00FF00' -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}
panel_shown() { (($(green_pixels) > 500)); }
wait_for green_pixels || fail "weston did not come up"

# Pure Wayland: no X display.
env -u DISPLAY WAYLAND_DISPLAY="$wl" "$bin" >"$SCRATCH/wayland.log" 2>&1 &
zr=$!
track_pid "$zr"
wait_for test -S "$XDG_RUNTIME_DIR/zr806-panel-$wl.sock" || fail "the program did not come up"
wait_for grep -q 'no system tray' "$SCRATCH/wayland.log" || fail "no word about the missing tray"
maps "$zr" libqwayland || fail "not on Qt's Wayland platform"
panel_shown && fail "the panel is shown at start"
status=0
env -u DISPLAY WAYLAND_DISPLAY="$wl" "$bin" >"$SCRATCH/again.log" 2>&1 || status=$?
((status == 0)) || fail "the second start ended with status $status"
wait_for panel_shown || fail "the second start did not show the panel"

# The compositor goes: Qt's Wayland platform ends the program at once.
kill "$weston"
wait "$weston" 2>/dev/null || true
wait_for ended "$zr" || fail "the program outlived its compositor"
wait "$zr" && status=0 || status=$?
echo "with the compositor gone, the program ended with status $status"
((status != 134 && status != 139)) || fail "the program crashed when the compositor went"

# A start that names the gone compositor: headless, one line why, and the clock
# cycle runs (the stale panel socket left behind is no obstacle).
env -u DISPLAY WAYLAND_DISPLAY="$wl" "$bin" >"$SCRATCH/gone.out" 2>"$SCRATCH/gone.log" &
zr=$!
track_pid "$zr"
wait_for grep -q 'would set' "$SCRATCH/gone.out" || fail "no clock set without the compositor"
# One line why, beside the simulated board's own word.
[[ $(grep -vc 'runs on the simulated board' "$SCRATCH/gone.log") -eq 1 ]] || fail "not one line on stderr"
grep -qx "zr806: cannot open the display $wl; running without a window." "$SCRATCH/gone.log" ||
  fail "the line: $(cat "$SCRATCH/gone.log")"
kill -TERM "$zr"
wait "$zr" || fail "the headless run ended with status $? after SIGTERM"

# XWayland: an X display beside the compositor is taken first.
weston --backend=headless-backend.so --use-pixman --debug --idle-time=0 --socket="$wl" \
  --log="$SCRATCH/weston2.log" >/dev/null 2>&1 &
track_pid $!
wait_for green_pixels || fail "weston did not come up again"
WAYLAND_DISPLAY="$wl" "$bin" >"$SCRATCH/xwayland.log" 2>&1 &
zr=$!
track_pid "$zr"
wait_for xdotool search --pid "$zr" --name '^ZR806 Time Sync 32$' ||
  fail "no panel window on the X display"
maps "$zr" libqxcb || fail "not on Qt's X11 platform"
maps "$zr" libqwayland && fail "Qt's Wayland platform was loaded too"
kill -TERM "$zr"
wait "$zr" || fail "ended with status $? after SIGTERM"
echo "PASS"
