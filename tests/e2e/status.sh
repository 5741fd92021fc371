#!/usr/bin/env bash
# `zr806 status` against the real program: headless on the simulated board (its
# JSON parsed), a board that gives no frames, a bad board file, chrony's socket
# missing, none running; then the desktop program under Xvfb, whose panel a status
# request does not bring up while a second start still does.
# Usage: status.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"
export ASAN_OPTIONS=detect_leaks=0
runtime="$SCRATCH/headless-runtime"
mkdir -m 700 "$runtime"
export XDG_CONFIG_HOME="$SCRATCH/config"
mkdir -p "$XDG_CONFIG_HOME"

# status [ARGS...]: the command as a user runs it without a display; sets $out, $rc.
status() {
  rc=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" "$bin" status "$@" \
    2>"$SCRATCH/status.err") || rc=$?
}
status_is() {
  status "$@"
  ((rc == want))
}
# start NAME CONF: the headless program on board settings CONF.
start() {
  printf '%s\n' "$2" >"$SCRATCH/$1.conf"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" ZR806_BOARD_CONF="$SCRATCH/$1.conf" \
    "$bin" >"$SCRATCH/$1.log" 2>&1 &
  pid=$!
  track_pid "$pid"
  wait_for test -S "$runtime/zr806-status.sock" || fail "$1: no status socket"
}
stop() {
  kill "$pid"
  wait "$pid" || true
  [[ ! -e $runtime/zr806-status.sock ]] || fail "the status socket outlived its program"
}
# field JSON PATH: one member of the answer, by a dotted path.
field() {
  python3 -c 'import json,sys
v = json.loads(sys.argv[1])
for k in sys.argv[2].split("."): v = v[k]
print(json.dumps(v))' "$1" "$2"
}

want=3 status_is || fail "none running: status $rc, not 3"
want=3 status_is --json || fail "none running (--json): status $rc"
[[ $(field "$out" state) == '"not running"' ]] || fail "none running: $out"
want=2 status_is --bogus || fail "a bad option: status $rc, not 2"

start healthy 'board = simulated'
want=0
measured() { status_is "$@" && grep -q 'PC offset       : [-+]' <<<"$out"; }
wait_for measured || fail "the simulated board: status $rc: $out"
for line in 'Source          : the simulated board' 'Clock           : dry-run' \
  'State           : healthy' 'Last frame' 'PC offset       : [-+]' 'Polling         : '; do
  grep -qE "^$line" <<<"$out" || fail "no \"$line\" in:
$out"
done
wait_for status_is --json || fail "--json: status $rc"
[[ $(field "$out" form) == '"headless"' ]] || fail "form: $out"
[[ $(field "$out" source.clock) == '"dry-run"' ]] || fail "clock: $out"
[[ $(field "$out" sets.steps) == false ]] || fail "a dry run steps: $out"
# The simulated board follows the PC's clock: the two are within a few ms.
python3 -c 'import json,sys
o = json.loads(sys.argv[1])
assert o["frames"]["count"] >= 1 and o["frames"]["last_age_s"] < 2, o["frames"]
assert abs(o["offset"]["last_ms"]) < 5, o["offset"]
assert o["offset"]["uncertainty_ms"] <= 1, o["offset"]' "$out" || fail "frames or offset: $out"
grep -q 'status' "$SCRATCH/healthy.log" && fail "the program said something of the status"
stop

printf '\0%.0s' $(seq 1024) >"$SCRATCH/port"
start silent "board = port
base = 0x300
device = $SCRATCH/port
clock = dry-run"
want=5
wait_for status_is || fail "a board that gives no time: status $rc: $out"
grep -q '^State           : no frames' <<<"$out" || fail "no frames: $out"
stop

start bad 'board = nonsense'
want=4 status_is || fail "a bad board file: status $rc: $out"
stop

start chrony "board = simulated
clock = chrony
chrony_socket = $SCRATCH/no-chrony.sock"
want=7
wait_for status_is || fail "chrony's socket missing: status $rc: $out"
grep -q "^Chrony          : 0 samples sent to $SCRATCH/no-chrony.sock, not reaching it" <<<"$out" ||
  fail "chrony: $out"
stop

# The access service answers for the board it reads: to root, not to a user
# outside its group; a member holding the clock is named.
if [[ $(id -u) -eq 0 ]]; then
  svc=$(dirname "$bin")/zr806-access
  acc=$SCRATCH/acc
  mkdir -p "$acc"
  chmod 755 "$SCRATCH" "$acc"
  printf 'board = simulated\n' >"$acc/access.conf"
  printf 'board = service\nsocket = %s\n' "$acc/access.sock" >"$acc/board.conf"
  chmod 644 "$acc/access.conf" "$acc/board.conf"
  "$svc" --config "$acc/access.conf" --socket "$acc/access.sock" --group 0 >"$SCRATCH/svc.log" 2>&1 &
  svc_pid=$!
  track_pid "$svc_pid"
  wait_for test -S "$acc/access.sock" || fail "no access service socket"
  service_status() {
    rc=0
    out=$(ZR806_BOARD_CONF="$acc/board.conf" "$bin" status --service "$@" 2>"$SCRATCH/status.err") ||
      rc=$?
    ((rc == want))
  }
  want=0
  wait_for service_status || fail "the service: status $rc: $out"
  grep -q '^Clock holder    : nobody' <<<"$out" || fail "a holder with no member: $out"
  mkdir -p "$SCRATCH/member"
  printf '[Startup]\nUpdatePeriod=1\n' >"$SCRATCH/member/zr806.ini"
  mkdir -p "$SCRATCH/member-config/zr806"
  cp "$SCRATCH/member/zr806.ini" "$SCRATCH/member-config/zr806/"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" ZR806_BOARD_CONF="$acc/board.conf" \
    XDG_CONFIG_HOME="$SCRATCH/member-config" "$bin" >"$SCRATCH/member.log" 2>&1 &
  member=$!
  track_pid "$member"
  held() { service_status --json && [[ $(field "$out" holder_pid) == "$member" ]]; }
  wait_for held || fail "the member does not hold the clock: $out"
  (($(field "$out" sets) >= 1)) || fail "no set through the service: $out"
  # A second member, whose sets the service refuses while the first holds the clock:
  # healthy, and it says who keeps the clock.
  runtime2=$SCRATCH/runtime2
  mkdir -m 700 "$runtime2"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime2" ZR806_BOARD_CONF="$acc/board.conf" \
    XDG_CONFIG_HOME="$SCRATCH/member-config" "$bin" >"$SCRATCH/second.log" 2>&1 &
  second=$!
  track_pid "$second"
  second_status() {
    rc=0
    out=$(XDG_RUNTIME_DIR="$runtime2" "$bin" status --json 2>"$SCRATCH/status.err") || rc=$?
    ((rc == 0)) && [[ $(field "$out" service.held_by) == "$member" ]]
  }
  wait_for second_status || fail "the second member: status $rc: $out"
  [[ $(field "$out" pid) == "$second" ]] || fail "answered by another program: $out"
  kill "$second"
  wait "$second" || true
  want=1
  setpriv --reuid=65534 --regid=65534 --clear-groups env ZR806_BOARD_CONF="$acc/board.conf" \
    "$bin" status --service >/dev/null 2>&1 && fail "a user outside the group was answered"
  # The service lost: the member's frames stop, and its status says so.
  kill -9 "$svc_pid"
  want=5
  wait_for status_is || fail "the service lost: status $rc: $out"
  want=3 service_status || fail "the service gone: status $rc, not 3"
  kill "$member"
  wait "$member" || true
fi

# The desktop: the status goes to the session's program and leaves its panel hidden.
start_x_session
printf 'board = simulated\n' >"$SCRATCH/board.conf"
export ZR806_BOARD_CONF="$SCRATCH/board.conf"
"$bin" >"$SCRATCH/desktop.log" 2>&1 &
desktop=$!
track_pid "$desktop"
title='ZR806 Time Sync 32'
wait_for sh -c "xdotool search --pid $desktop --name '^$title\$'" || fail "no panel window"
panel=$(xdotool search --pid "$desktop" --name "^$title\$" | head -1)
session_status=$XDG_RUNTIME_DIR/zr806-status-_${DISPLAY#:}.sock
wait_for test -S "$session_status" || fail "no status socket for the session"
desktop_status() {
  rc=0
  out=$("$bin" status --json 2>"$SCRATCH/status.err") || rc=$?
  ((rc == 0))
}
wait_for desktop_status || fail "the desktop: status $rc: $out"
[[ $(field "$out" form) == '"desktop"' ]] || fail "form: $out"
[[ $(field "$out" pid) == "$desktop" ]] || fail "answered by another program: $out"
for _ in 1 2 3; do desktop_status || fail "status $rc"; done
sleep 0.5
unmapped "$panel" || fail "a status request brought up the panel"
"$bin" >"$SCRATCH/again.log" 2>&1 || fail "a second start failed"
wait_for mapped "$panel" || fail "a second start no longer shows the panel"
echo "status: ok"
