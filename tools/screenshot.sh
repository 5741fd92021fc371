#!/usr/bin/env bash
# A picture of the panel window as a user sees it: a real zr806 run on the
# simulated board under a private X server, window manager and tray, the panel
# brought back with a click on the tray icon, saved as a PNG with its frame.
#
# With --tray, trayer's panel holding the icon stands beside it, as drawn.
#
# Usage: tools/screenshot.sh [--tray] out.png [path/to/zr806]    (default: build/zr806)
set -euo pipefail
# Whatever it starts can never set this machine's clock.
[ -n "${ZR806_NO_SYS_TIME:-}" ] || ZR806_NO_SYS_TIME=1 exec "$(dirname "$0")/no-sys-time" bash "$0" "$@"
with_tray=
[[ ${1:-} == --tray ]] && { with_tray=1; shift; }
[[ $# -ge 1 ]] || { echo "usage: $0 [--tray] out.png [path/to/zr806]" >&2; exit 2; }
root=$(dirname "$(readlink -f "$0")")/..
out=$(readlink -f "$1")
bin=$(readlink -f "${2:-$root/build/zr806}")
[[ -x $bin ]] || { echo "no program at $bin: build it first (./run builds build/zr806)" >&2; exit 1; }
source "$root/tests/e2e/xsession.bash"

start_x_session
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  >"$SCRATCH/trayer.log" 2>&1 &
track_pid $!
wait_for xdotool search --class trayer || { echo "trayer did not start" >&2; exit 1; }

printf 'board = simulated\nstart = 12:34:50\n' >"$SCRATCH/board.conf"
ZR806_BOARD_CONF="$SCRATCH/board.conf" ASAN_OPTIONS=detect_leaks=0 "$bin" \
  >"$SCRATCH/run.log" 2>&1 &
pid=$!
track_pid "$pid"

wait_for xdotool search --name '^ZR806 Time Sync 32$' || { echo "no panel window" >&2; exit 1; }
win=$(xdotool search --name '^ZR806 Time Sync 32$' | head -1)
find_icon() { find_tray_icon "$pid" "$win"; }
if ! wait_for find_icon; then
  echo "no tray icon from $bin, so the panel cannot be brought back as a user would" >&2
  cat "$SCRATCH/run.log" >&2
  exit 1
fi
icon=$(find_icon)
xdotool mousemove --window "$icon" 8 8 click 1
wait_for sh -c "xwininfo -id $win | grep -q IsViewable" || { echo "the panel did not show" >&2; exit 1; }
xdotool mousemove 0 0  # no tooltip in the picture
sleep 2.5              # a clock cycle or two, so that the time shows
# With no notification service the start-up notice is a balloon over the tray,
# gone after its ten seconds.
no_balloon() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid"); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && return 1
  done
  return 0
}
wait_for no_balloon || { echo "the notice's balloon did not go" >&2; exit 1; }

geometry=$(xwininfo -id "$win")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
w=$(awk '/^  Width:/ {print $2}' <<<"$geometry")
h=$(awk '/^  Height:/ {print $2}' <<<"$geometry")
read -r left right top bottom < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
xwd -silent -root >"$SCRATCH/screen.xwd"
convert "xwd:$SCRATCH/screen.xwd" -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" \
  +repage "$SCRATCH/panel.png"
if [[ -z $with_tray ]]; then
  mv "$SCRATCH/panel.png" "$out"
  echo "$out: the panel, $w x $h inside openbox's frame"
  exit 0
fi
tray=
for t in $(xdotool search --class trayer); do [[ $(xdotool getwindowname "$t") == panel ]] && tray=$t; done
[[ -n $tray ]] || { echo "no trayer panel" >&2; exit 1; }
tg=$(xwininfo -id "$tray")
tx=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$tg")
ty=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$tg")
tw=$(awk '/^  Width:/ {print $2}' <<<"$tg")
th=$(awk '/^  Height:/ {print $2}' <<<"$tg")
convert "xwd:$SCRATCH/screen.xwd" -crop "${tw}x${th}+${tx}+${ty}" +repage "$SCRATCH/tray.png"
# The tray above the panel's right edge, as on a desktop with its panel at the top.
convert "$SCRATCH/panel.png" -background '#3c3c3c' -gravity northeast \
  -splice 0x$((th + 8)) "$SCRATCH/tray.png" -geometry +4+4 -composite "$out"
echo "$out: trayer's panel with the icon, and the panel, $w x $h inside openbox's frame"
