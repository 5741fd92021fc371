#!/usr/bin/env bash
# The tray icon on a real XEmbed tray (trayer) under Xvfb and openbox, driven as a
# user would with xdotool and wmctrl: the program starts before any tray, says so
# once, and docks its icon when the tray appears; hovering shows the tip; right and
# middle clicks and moves do nothing; the left button's release, not its press,
# brings the panel back, focused; typing into UpRate is held to four characters
# and stored; HIDE hides the panel and keeps the icon; a click or a double click
# brings it back; the close box ends the program with status 0 and takes the icon
# out of the tray.
#
# Usage: tray_xvfb.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"

title='ZR806 Time Sync 32'
tip='VOQ ZR806 Control Panel'

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output:" >&2
  cat "$SCRATCH/run.log" >&2 || true
  echo "--- trayer output:" >&2
  cat "$SCRATCH/trayer.log" >&2 2>/dev/null || true
  echo "--- windows:" >&2
  xwininfo -root -tree >&2 2>/dev/null || true
  exit 1
}
exists() { xwininfo -id "$1" >/dev/null 2>&1; }
hex() { printf '0x%x' "$1"; }

# The program's window that sits inside one of trayer's windows.
docked_icon() {
  local t w tree
  for t in $(xdotool search --pid "$tray" 2>/dev/null); do
    tree=$(xwininfo -tree -id "$t" 2>/dev/null) || continue
    for w in $(xdotool search --pid "$zr" 2>/dev/null); do
      grep -q "^ *$(hex "$w") " <<<"$tree" && { echo "$w"; return 0; }
    done
  done
  return 1
}

# A mapped tip window of the program that names the tip.
tip_shown() {
  local w props
  for w in $(xdotool search --pid "$zr" 2>/dev/null); do
    mapped "$w" || continue
    props=$(xprop -id "$w" _NET_WM_WINDOW_TYPE WM_NAME 2>/dev/null) || continue
    grep -q _NET_WM_WINDOW_TYPE_TOOLTIP <<<"$props" && grep -qF "= \"$tip" <<<"$props" && return 0
  done
  return 1
}

stored() { grep -qx "$1" "$XDG_CONFIG_HOME/zr806/zr806.ini"; }
clipboard_is() { [[ $(xclip -o -selection clipboard 2>/dev/null) == "$1" ]]; }

start_x_session
printf 'board = simulated\n' >"$SCRATCH/board.conf"
export ZR806_BOARD_CONF="$SCRATCH/board.conf"
# Qt's D-Bus library keeps an allocation to the end.
export ASAN_OPTIONS=detect_leaks=0

# No tray yet: the program runs, tells the user, and keeps its panel hidden.
"$bin" >"$SCRATCH/run.log" 2>&1 &
zr=$!
track_pid "$zr"
wait_for grep -q 'no system tray' "$SCRATCH/run.log" || fail "no word about the missing tray"
wait_for xdotool search --name "^$title\$" || fail "no panel window"
panel=$(xdotool search --name "^$title\$" | head -1)
unmapped "$panel" || fail "the panel is shown at start"

# trayer's defaults work under Xvfb too; these keep its panel small, in a corner.
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  --transparent false >"$SCRATCH/trayer.log" 2>&1 &
tray=$!
track_pid "$tray"
wait_for docked_icon || fail "the icon did not dock when the tray appeared"
icon=$(docked_icon)
wait_for mapped "$icon" || fail "the docked icon is not shown"
unmapped "$panel" || fail "docking showed the panel"

# Right and middle clicks, then a hover. Once the tip is up the clicks have been
# handled, so the panel must still be hidden.
xdotool mousemove --window "$icon" 11 11 click 3 click 2
xdotool mousemove --window "$icon" 6 6 sleep 0.1 mousemove --window "$icon" 9 9
wait_for tip_shown || fail "hovering showed no tip \"$tip\""
unmapped "$panel" || fail "a right or middle click or a move showed the panel"

# The left button's press does nothing (a second for the panel to show, were it
# to); its release brings the panel back, with the focus.
xdotool mousemove --window "$icon" 11 11 mousedown 1
sleep 1
unmapped "$panel" || fail "the left button's press showed the panel"
xdotool mouseup 1
wait_for mapped "$panel" || fail "the left button's release did not show the panel"
wait_for active_is "$panel" || fail "the shown panel does not have the focus"

# The focus starts on Offset; Tab moves to UpRate and selects its text, and the
# typing replaces it. The fifth character is refused.
xdotool key Tab
xdotool type --delay 30 12345
wait_for stored UpdatePeriod=1234 || fail "UpdatePeriod=1234 not stored: $(cat "$XDG_CONFIG_HOME/zr806/zr806.ini")"
stored UpdatePeriod=12345 && fail "the fifth character went in"
if command -v xclip >/dev/null; then
  xdotool key ctrl+a ctrl+c
  wait_for clipboard_is 1234 ||
    fail "UpRate holds \"$(xclip -o -selection clipboard 2>/dev/null)\", not 1234"
else
  echo "note: no xclip, so the field's text is judged by what was stored"
fi

# HIDE, reached by keyboard: the panel goes, the icon stays.
xdotool key Tab space
wait_for unmapped "$panel" || fail "HIDE did not hide the panel"
{ exists "$icon" && mapped "$icon"; } || fail "the icon went with the panel"

xdotool mousemove --window "$icon" 11 11 click 1
wait_for mapped "$panel" || fail "a click did not bring the panel back"

# HIDE by mouse, at its place in the panel's design; then a double click.
xdotool mousemove --window "$panel" 216 132 click 1
wait_for unmapped "$panel" || fail "clicking HIDE did not hide the panel"
xdotool mousemove --window "$icon" 11 11 click --repeat 2 --delay 80 1
wait_for mapped "$panel" || fail "a double click did not bring the panel back"

# The close box, through the window manager.
wmctrl -c "$title"
wait_for ended "$zr" || fail "closing the panel did not end the program"
status=0
wait "$zr" || status=$?
((status == 0)) || fail "the program ended with status $status"
exists "$icon" && fail "the icon is still in the tray"
kill -0 "$tray" 2>/dev/null || fail "the tray went down with the program"
(($(grep -c 'no system tray' "$SCRATCH/run.log") == 1)) || fail "the missing tray was told more than once"
echo "PASS"
