#!/usr/bin/env bash
# The access service end to end: zr806-access on the simulated board with the
# dry-run clock, started with CAP_SYS_TIME out of its bounding set; the desktop
# program under Xvfb with a tray, run as an unprivileged member of the service's
# group (setpriv on unused numeric ids: no user is added to the machine). It shows
# the time the service serves, its sets reach the service, it makes no 1 ms
# wakeups, its settings are its user's. Then: kill -9 of the service and a
# restart (back in step within three frames); a second member told who holds the
# clock, taking it when the holder is killed -9; a user outside the group
# refused, by the socket's mode and by the service itself; a probe's sets for the
# wrong frame or due refused; chrony fed by the service with no member at all.
#
# Usage: access_service.sh path/to/zr806 (zr806-access beside it)
set -euo pipefail
bin=$(readlink -f "$1")
build=$(dirname "$bin")
svc=$build/zr806-access
probe=$build/tests/zr806_access_probe
here=$(dirname "$(readlink -f "$0")")
nst=$here/../../tools/no-sys-time
source "$here/xsession.bash"

fail() {
  echo "FAIL: $*" >&2
  for f in "$acc"/*.out "$acc"/*.err; do [[ -f $f ]] && { echo "--- $f"; tail -n 30 "$f"; }; done >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || { echo "SKIP: switching identities needs root"; exit 77; }

# What it answers at once: its version, its help with the manual's name, and a bad word.
[[ $("$svc" --version) == "zr806-access 2.00" ]] || fail "--version"
for h in -h --help; do "$svc" "$h" | grep -q 'zr806-access(8)' || fail "$h does not name zr806-access(8)"; done
rc=0
"$svc" --bogus >/dev/null 2>&1 || rc=$?
((rc == 2)) || fail "a bad option gave status $rc, not 2"

# Numeric ids that no user or group on this machine has.
free_ids=()
for n in $(seq 64100 64999); do
  getent passwd "$n" >/dev/null || getent group "$n" >/dev/null || free_ids+=("$n")
  [[ ${#free_ids[@]} -eq 4 ]] && break
done
group=${free_ids[0]} member=${free_ids[1]} other=${free_ids[2]} outsider=${free_ids[3]}

start_x_session
chmod 755 "$SCRATCH"
acc=$SCRATCH/acc
mkdir -p "$acc/run"
chmod 755 "$acc" "$acc/run"
sock=$acc/run/access.sock
printf 'board = simulated\n' >"$acc/access.conf"
printf 'board = service\nsocket = %s\n' "$sock" >"$acc/board.conf"
chmod 644 "$acc/access.conf" "$acc/board.conf"

svc_pid=
policies() { for t in /proc/"$svc_pid"/task/*; do awk '{ print $41 }' "$t/stat"; done | sort | tr '\n' ' '; }
policies_are() { [[ $(policies) == "$1" ]]; }
is_service() { [[ $(readlink "/proc/$1/exe") == "$svc" ]]; }
# A socket at the path that is not the one left there before (a restart replaces it).
new_socket() { [[ -S $sock && $(stat -c "%i %z" "$sock") != "$1" ]]; }
start_service() {
  local old
  old=$(stat -c "%i %z" "$sock" 2>/dev/null || echo none)
  # The filter leaves the leak checker no way to read its maps at the end.
  ASAN_OPTIONS=detect_leaks=0 "$nst" "$svc" --config "$acc/access.conf" --socket "$sock" \
    --group "$group" -P 1 >>"$acc/service.out" 2>>"$acc/service.err" &
  svc_pid=$!
  track_pid "$svc_pid"
  wait_for is_service "$svc_pid" || fail "the service did not start"
  wait_for new_socket "$old" || fail "the service made no socket"
  local bound
  bound=$(awk '/^CapBnd:/ { print $2 }' "/proc/$svc_pid/status")
  (((16#$bound >> 25) & 1)) && fail "the service holds CAP_SYS_TIME in its bounding set"
  # The board open, the right to open it is gone, and the filter is on.
  wait_for grep -q '^Seccomp:.*2' "/proc/$svc_pid/status" || fail "the service runs with no filter"
  local held
  held=$(awk '/^CapPrm:/ { print $2 }' "/proc/$svc_pid/status")
  (((16#$held >> 17) & 1)) && fail "the service still holds CAP_SYS_RAWIO"
  # -P 1 is the polling's alone: the members' thread stays ordinary (policy 0).
  wait_for policies_are "0 1 " ||
    fail "the service's threads run under policies $(policies) (want one ordinary, one FIFO)"
  return 0
}

# A home of the user's own, with an update period of 1 (a set every second).
make_home() {
  local uid=$1 home=$acc/home-$1
  mkdir -p "$home/config/zr806" "$home/run"
  printf '[Startup]\nUpdatePeriod=1\nOffset=0\n' >"$home/config/zr806/zr806.ini"
  chown -R "$uid:$uid" "$home"
  chmod 700 "$home/run"
}
# as UID GROUPS-OPTION NAME [env...]: the program as that user, headless unless DISPLAY is given.
as() {
  local uid=$1 groups=$2 name=$3 home=$acc/home-$1
  shift 3
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    ZR806_BOARD_CONF="$acc/board.conf" ASAN_OPTIONS=detect_leaks=0 "$@" \
    "$nst" setpriv --reuid="$uid" --regid="$uid" "$groups" -- "$bin" \
    >"$acc/$name.out" 2>"$acc/$name.err" &
  last_pid=$!
  track_pid "$last_pid"
}
sets() { grep -c 'would set' "$acc/service.out" 2>/dev/null || true; }
more_sets_than() { (($(sets) > $1)); }
seconds_of() { awk -F: '{ print $1 * 3600 + $2 * 60 + $3 }' <<<"$1"; }

# 0. Board files it refuses: it says why and does not start.
refused_conf() {  # text, mode, what the refusal must say
  printf '%s\n' "$1" >"$acc/bad.conf"
  chmod "$2" "$acc/bad.conf"
  local rc=0
  "$nst" "$svc" --config "$acc/bad.conf" --socket "$acc/run/bad.sock" --group "$group" \
    >/dev/null 2>"$acc/bad.err" || rc=$?
  ((rc == 1)) || fail "a service on \"$1\" (mode $2) ended with status $rc"
  grep -qF "$3" "$acc/bad.err" || fail "a service on \"$1\": $(cat "$acc/bad.err")"
  [[ -e $acc/run/bad.sock ]] && fail "a refused service made its socket"
  return 0
}
refused_conf 'board = service' 644 'board must be "port" or "simulated", not "service"'
refused_conf 'board = simulated' 666 'only when root owns it'
refused_conf $'board = port\nbase = 0x300\ndevice = /tmp/port' 644 'device'

start_service
for uid in "$member" "$other" "$outsider"; do make_home "$uid"; done

# 1. The desktop program as a member of the group, with a tray.
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  >"$SCRATCH/trayer.log" 2>&1 &
track_pid $!
as "$member" --groups="$group" desktop DISPLAY="$DISPLAY"
desk=$last_pid
wait_for more_sets_than 1 || fail "no set from the desktop program reached the service"
grep -q 'running without a window' "$acc/desktop.err" && fail "the desktop program ran without its window"
[[ $(awk '/^CapEff:/ { print $2 }' "/proc/$desk/status") == 0000000000000000 ]] ||
  fail "the desktop program holds rights"
ini=$acc/home-$member/config/zr806/zr806.ini
[[ $(stat -c %u "$ini") == "$member" ]] || fail "the settings are not the user's"
grep -qx 'UpdatePeriod=1' "$ini" || fail "the settings file: $(cat "$ini")"

# It shows the time: yellow text in Timedis (128, 24, 113 x 21) once the panel is shown.
title='ZR806 Time Sync 32'
wait_for xdotool search --name "^$title\$" || fail "no panel window"
panel=$(xdotool search --name "^$title\$" | head -1)
find_icon() { find_tray_icon "$desk" "$panel"; }
wait_for find_icon || fail "no tray icon"
xdotool mousemove --window "$(find_icon)" 8 8 click 1
wait_for sh -c "xwininfo -id $panel | grep -q IsViewable" || fail "the panel did not show"
yellow() {
  xwd -silent -id "$panel" | convert xwd:- -crop 113x21+128+24 txt:- 2>/dev/null |
    grep -c '#FFFF00' || true
}
shows_time() { (($(yellow) > 20)); }
wait_for shows_time || fail "the panel shows no time"
# The service takes every set of a member that follows its frames: none refused.
if grep 'did not set the clock' "$acc/desktop.err"; then fail "the service refused a set"; fi
# Nothing to poll: the program makes no 1 ms wakeups of its own.
switches() { awk '/ctxt_switches/ { n += $2 } END { print n }' /proc/"$desk"/task/*/status; }
before=$(switches)
sleep 3
woken=$(($(switches) - before))
((woken < 300)) || fail "the desktop program woke $woken times in 3 s"

# 2. kill -9 of the service, then a restart: sets again within three frames.
kill -9 "$svc_pid"
wait "$svc_pid" 2>/dev/null || true
wait_for grep -q 'lost the access service' "$acc/desktop.err" ||
  fail "the program did not say the service went away"
before=$(sets)
restarted=$(date +%T)
start_service
wait_for more_sets_than "$before" || fail "no set after the service came back"
first=$(grep 'would set' "$acc/service.out" | sed -n "$((before + 1))s/.* //p")
late=$((($(seconds_of "$first") - $(seconds_of "$restarted") + 86400) % 86400))
# The set names the second after its frame: three frames are 4 s on from the restart's second.
((late <= 4)) || fail "back in step only $late s after the restart at $restarted (first set $first)"
(($(grep -c 'lost the access service' "$acc/desktop.err") == 1)) || fail "the loss was told more than once"

# 3. Another member is told who holds the clock, and takes it when the holder is killed.
as "$other" --groups="$group" second
second=$last_pid
wait_for grep -q "held by process $desk" "$acc/second.err" || fail "the second member was not told the holder"
kill -9 "$desk"
wait "$desk" 2>/dev/null || true
before=$(sets)
wait_for more_sets_than "$((before + 1))" || fail "no sets from the second member"
kill -TERM "$second"
wait "$second" || fail "the second client ended with status $?"

# 4. Outside the group: the socket's mode refuses, and so does the service.
as "$outsider" --clear-groups outside
wait_for grep -q 'Permission denied: only root and members of group zr806' "$acc/outside.err" ||
  fail "the outsider was not told why"
kill -TERM "$last_pid"
chmod 666 "$sock"
as "$outsider" --clear-groups outside2
wait_for grep -q "user $outsider is neither root nor in group $group" "$acc/outside2.err" ||
  fail "the service did not refuse the outsider itself"
kill -TERM "$last_pid"
chmod 660 "$sock"

# 5. Sets for the frame before, or due too soon, are refused; the right one is taken.
"$nst" setpriv --reuid="$member" --regid="$member" --groups="$group" -- "$probe" "$sock" \
  >"$acc/probe.out" 2>&1 || fail "the probe: $(cat "$acc/probe.out")"
grep -q "frame before: refused: not the service's latest settable frame" "$acc/probe.out" ||
  fail "the probe: $(cat "$acc/probe.out")"

# 6. Started by socket activation (LISTEN_FDS), as systemd starts it: the first
# connection starts it, and it serves on the socket it was given.
if command -v systemd-socket-activate >/dev/null; then
  kill -TERM "$svc_pid"
  wait "$svc_pid" 2>/dev/null || true
  act=$acc/run/activated.sock
  ASAN_OPTIONS=detect_leaks=0 systemd-socket-activate --seqpacket -l "$act" "$nst" "$svc" --config "$acc/access.conf" \
    --socket "$acc/run/unused.sock" --group "$group" >"$acc/activated.out" 2>"$acc/activated.err" &
  track_pid $!
  wait_for test -S "$act" || fail "systemd-socket-activate made no socket"
  "$probe" "$act" >"$acc/probe-activated.out" 2>&1 ||
    fail "the activated service: $(cat "$acc/probe-activated.out")"
  [[ -e $acc/run/unused.sock ]] && fail "the activated service made a socket of its own"
else
  echo "note: no systemd-socket-activate, so socket activation was not tried"
fi

# 7. The service's clock is its board file's: with clock = chrony each frame it
# reads becomes one 40-byte sample on chrony's socket (a stand-in here), with no
# member connected at all.
kill -TERM "$svc_pid" 2>/dev/null || true
wait "$svc_pid" 2>/dev/null || true
chrony_sock=$acc/run/chrony.sock
python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
while True:
    print(len(s.recv(1000)), flush=True)
' "$chrony_sock" >"$acc/samples.log" 2>&1 &
track_pid $!
wait_for test -S "$chrony_sock" || fail "no stand-in for chrony's socket"
printf 'board = simulated\nclock = chrony\nchrony_socket = %s\n' "$chrony_sock" >"$acc/access.conf"
start_service
samples() { (($(wc -l <"$acc/samples.log") >= 3)); }
wait_for samples || fail "no samples reached chrony from the service"
grep -qvx 40 "$acc/samples.log" && fail "a sample is not 40 bytes: $(sort -u "$acc/samples.log")"
grep -q 'fed the simulated board' "$acc/service.err" || fail "the service did not say chrony is fed a simulated board"
echo "PASS"
