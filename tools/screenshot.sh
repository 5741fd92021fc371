#!/usr/bin/env bash
# A picture of the panel window as a user sees it: a real zr806 run on the
# simulated board under a private X server, window manager and tray, the panel
# brought back with a click on the tray icon, saved as a PNG with its frame.
#
# Usage: tools/screenshot.sh out.png [path/to/zr806]    (default: build/zr806)
set -euo pipefail
# Whatever it starts can never set this machine's clock.
[ -n "${ZR806_NO_SYS_TIME:-}" ] || ZR806_NO_SYS_TIME=1 exec "$(dirname "$0")/no-sys-time" bash "$0" "$@"
[[ $# -ge 1 ]] || { echo "usage: $0 out.png [path/to/zr806]" >&2; exit 2; }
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

geometry=$(xwininfo -id "$win")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
w=$(awk '/^  Width:/ {print $2}' <<<"$geometry")
h=$(awk '/^  Height:/ {print $2}' <<<"$geometry")
read -r left right top bottom < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
xwd -silent -root | convert xwd:- -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage "$out"
echo "$out: the panel, $w x $h inside openbox's frame"
