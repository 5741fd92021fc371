#!/usr/bin/env bash
# The tray icon on a StatusNotifierItem host, as KDE and most panels offer: Debian's
# status-notifier-watcher and gtk-sni-tray-standalone on a private session bus,
# under Xvfb with no window manager. The program's item registers with the
# watcher (no word about a missing tray), its tip is the record's, it hands the
# host every size of its icon, a right click opens the host's menu and leaves the
# panel hidden, a left click brings the panel back with the focus, a double click
# does too, and the close box ends the program with status 0 and takes the item
# off the watcher.
#
# Usage: tray_sni.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"

tip='VOQ ZR806 Control Panel'
for tool in dbus-daemon busctl status-notifier-watcher gtk-sni-tray-standalone; do
  command -v "$tool" >/dev/null || fail "no $tool (tools/deps.sh test installs it)"
done
# No window manager keeps _NET_ACTIVE_WINDOW: ask the server.
focused_is() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }
bus() { busctl --address="$DBUS_SESSION_BUS_ADDRESS" "$@"; }
watcher() {
  bus get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher "$1"
}
# The registered items' bus names, one a line.
items() { watcher RegisteredStatusNotifierItems | grep -o '"[^"]*"' | tr -d '"' | sed 's|/.*||'; }
# The item whose connection belongs to the program.
program_item() {
  local name
  for name in $(items); do
    [[ $(bus call org.freedesktop.DBus / org.freedesktop.DBus GetConnectionUnixProcessID s \
      "$name" 2>/dev/null) == "u $zr" ]] && { echo "$name"; return 0; }
  done
  return 1
}
no_items() { [[ -z $(items) ]]; }
host_popup() {  # a mapped override-redirect window of the host: its menu
  local w
  for w in $(xdotool search --pid "$host" 2>/dev/null); do
    [[ $w == "$bar" ]] && continue
    mapped "$w" && xwininfo -id "$w" | grep -q 'Override Redirect State: yes' && return 0
  done
  return 1
}

start_x_session --no-wm

# A bus of our own: this config activates no services, so every process on it
# is one started here.
cat >"$SCRATCH/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$SCRATCH</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$SCRATCH/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$SCRATCH/bus.address" 2>"$SCRATCH/bus.log" &
bus_pid=$!
track_pid "$bus_pid"
wait_for test -s "$SCRATCH/bus.address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$SCRATCH/bus.address")
export DBUS_SESSION_BUS_ADDRESS
# GTK would look for the accessibility bus, which this bus does not offer.
export NO_AT_BRIDGE=1

status-notifier-watcher >"$SCRATCH/watcher.log" 2>&1 &
track_pid $!
wait_for watcher IsStatusNotifierHostRegistered || fail "no watcher on the bus"
gtk-sni-tray-standalone --bottom --size 30 >"$SCRATCH/host.log" 2>&1 &
host=$!
track_pid "$host"
wait_for sh -c 'busctl --address="$DBUS_SESSION_BUS_ADDRESS" get-property \
  org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher \
  IsStatusNotifierHostRegistered | grep -qx "b true"' || fail "the host did not register"
no_items || fail "items before the program: $(items)"

printf 'board = simulated\n' >"$SCRATCH/board.conf"
export ZR806_BOARD_CONF="$SCRATCH/board.conf"
export ASAN_OPTIONS=detect_leaks=0
"$bin" >"$SCRATCH/run.log" 2>&1 &
zr=$!
track_pid "$zr"
wait_for program_item || fail "the program's item did not register with the watcher"
item=$(program_item)
# A notice shown as the tray's balloon takes the tip's place until it times out.
tip_is_the_records() {
  [[ $(bus get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip) == \
    "(sa(iiay)ss) \"\" 0 \"$tip\" \"\"" ]]
}
wait_for tip_is_the_records ||
  fail "tip: $(bus get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip)"
grep -q 'no system tray' "$SCRATCH/run.log" && fail "told of a missing tray"
# No notification service on this bus: the balloon shows nothing on an SNI host, and
# the start-up notice still reaches standard error.
grep -q 'runs on the simulated board' "$SCRATCH/run.log" || fail "the start-up notice was lost"
# Every size drawn for trays goes to the host, which takes the one it draws.
# busctl prints a(iiay) as: count, then width, height, byte count and the bytes.
sizes=$(bus get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem IconPixmap |
  awk '{ i = 3; while (i < NF) { printf "%sx%s ", $i, $(i + 1); i += 3 + $(i + 2) } }')
[[ $sizes == "48x48 32x32 24x24 22x22 16x16 " ]] || fail "the icon's sizes on the bus: $sizes"
wait_for xdotool search --name '^ZR806 Time Sync 32$' || fail "no panel window"
panel=$(xdotool search --name '^ZR806 Time Sync 32$' | head -1)
unmapped "$panel" || fail "the panel is shown at start"

# The host's bar along the bottom; the one icon is its first, at the start.
bar=
find_bar() {
  local w
  for w in $(xdotool search --pid "$host" 2>/dev/null); do
    mapped "$w" && [[ $(xwininfo -id "$w" | awk '/^  Height:/ {print $2}') == 30 ]] &&
      { bar=$w; return 0; }
  done
  return 1
}
wait_for find_bar || fail "no host bar"
# The icon is drawn once the host has read it from the item.
icon_drawn() {
  import -window "$bar" -crop 30x30+0+0 "$SCRATCH/icon.png" 2>/dev/null &&
    (($(convert "$SCRATCH/icon.png" -format '%[fx:round(standard_deviation*1000)]' info:) > 50))
}
wait_for icon_drawn || fail "the host drew no icon"

# A right click: the host shows its menu for the item; the panel stays hidden.
xdotool mousemove --window "$bar" 15 15 click 3
wait_for host_popup || fail "a right click opened no menu"
xdotool key Escape
no_host_popup() { ! host_popup; }
wait_for no_host_popup || fail "the menu did not close"
unmapped "$panel" || fail "a right click showed the panel"

xdotool mousemove --window "$bar" 15 15 click 1
wait_for mapped "$panel" || fail "a left click did not show the panel"
wait_for focused_is "$panel" || fail "the shown panel does not have the focus"

xdotool mousemove --window "$panel" 216 132 click 1
wait_for unmapped "$panel" || fail "HIDE did not hide the panel"
xdotool mousemove --window "$bar" 15 15 click --repeat 2 --delay 80 1
wait_for mapped "$panel" || fail "a double click did not show the panel"

# With no window manager to close it, SIGTERM closes the panel as its close box does.
kill -TERM "$zr"
wait_for ended "$zr" || fail "SIGTERM did not end the program"
status=0
wait "$zr" || status=$?
((status == 0)) || fail "the program ended with status $status"
wait_for no_items || fail "the item is still registered: $(items)"
# Nothing was started on the bus's behalf that the exit trap would miss.
[[ -z $(pgrep -P "$bus_pid") ]] || fail "the bus started processes: $(pgrep -a -P "$bus_pid")"
echo "PASS"
