#!/usr/bin/env bash
# The headless program as a user runs it: on the simulated board across midnight,
# on a port board whose device is missing and then appears, with a bad board
# settings file, with a base on the PC's own ports, on a simulated board left
# presenting a field, and as two programs on one board.
# Usage: headless_runs.sh path/to/zr806
set -euo pipefail
bin=$1
work=$(mktemp -d)
pid=
holder=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done >&2; exit 1; }

# Starts the program with a board settings file; its output goes to NAME.out/.err.
start() {
  local name=$1 conf=$2
  printf '%s\n' "$conf" >"$work/$name.conf"
  mkdir -p "$work/$name.home"
  env -u DISPLAY -u WAYLAND_DISPLAY ZR806_BOARD_CONF="$work/$name.conf" \
    XDG_CONFIG_HOME="$work/$name.home" "$bin" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
}
# Waits up to $2 seconds for file $1 to hold a line matching $3.
wait_for() {
  for _ in $(seq $(($2 * 10))); do grep -qE "$3" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# Waits up to $1 seconds for process $2 to hold a lock on a file.
wait_for_lock() {
  for _ in $(seq $(($1 * 10))); do grep -q "POSIX  *ADVISORY  *WRITE  *$2 " /proc/locks && return 0; sleep 0.1; done
  return 1
}
# Waits until the program has gone round its 1 ms polling loop $1 more times (by
# its voluntary context switches): it is running on, and at least $1 ms have
# passed on its clock, however slow the machine.
keeps_polling() {
  local before now
  before=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status") || return 1
  for _ in $(seq 600); do
    now=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
    ((now - before >= $1)) && return 0
    sleep 0.1
  done
  return 1
}
stop() {
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "$1 ended with status $rc after SIGTERM"
}

# 1. The simulated board from 23:59:50: a dry-run set within a few seconds, of a
# time before midnight, never of 00:00:00; both settings stored on the first run.
start sim $'board = simulated\nstart = 23:59:50'
wait_for "$work/sim.out" 60 'would set' || fail "no dry-run set within 60 s"
first=$(grep -m1 'would set' "$work/sim.out")
[[ "$first" =~ ^dry\ run:\ would\ set\ the\ time\ of\ day\ to\ 23:59:5[0-9]$ ]] ||
  fail "first set: $first"
grep -q '00:00:00' "$work/sim.out" && fail "set 00:00:00"
ini="$work/sim.home/zr806/zr806.ini"
grep -qx 'UpdatePeriod=60' "$ini" && grep -qx 'Offset=0' "$ini" || fail "settings not stored: $(cat "$ini")"
grep -q 'no display' "$work/sim.err" || fail "no word about running without a display"
stop "simulated run"

# 2. A port board whose device is missing: start-up completes, the user is told
# once what is missing, and it keeps polling until it is stopped. When the device
# appears, it is opened without a restart, and that is told once.
start port $'board = port\nbase = 0x300\ndevice = '"$work/late-port"
wait_for "$work/port.err" 30 'late-port' || fail "the missing device was not named"
keeps_polling 300 || fail "the program did not keep running"
[ "$(grep -c 'late-port' "$work/port.err")" -eq 1 ] || fail "told more than once"
[ -s "$work/port.out" ] && fail "a port board with no device printed: $(cat "$work/port.out")"
head -c 1024 /dev/zero >"$work/late-port"
wait_for "$work/port.err" 30 'late-port" is open now' || fail "the device that appeared was not opened"
keeps_polling 1500 || fail "the program did not keep running"  # past the next retry
[ "$(grep -c 'open now' "$work/port.err")" -eq 1 ] || fail "the open was told more than once"
stop "port run"

# 3. A bad settings file: told with the file, the line and the setting; runs on as
# with a missing board.
start bad $'board = port\nbsae = 0x300'
wait_for "$work/bad.err" 30 'line 2' || fail "the bad line was not named"
grep -q 'bsae' "$work/bad.err" || fail "the bad setting was not named"
keeps_polling 300 || fail "the program did not run on"
stop "bad settings run"

# 4. A base on the PC's own ports (the CMOS index at 0x70): refused, told once, not
# retried, and nothing is written to the device.
head -c 4096 /dev/zero >"$work/stand-in"
start refused $'board = port\nbase = 0x70\ndevice = '"$work/stand-in"
wait_for "$work/refused.err" 30 'line 2' || fail "the refused base was not named"
grep -q '0x0-0xff' "$work/refused.err" || fail "the refused range was not named"
keeps_polling 1500 || fail "the program did not run on"  # past a retry, were there one
[ "$(grep -c 'line 2' "$work/refused.err")" -eq 1 ] || fail "told more than once"
cmp -s "$work/stand-in" <(head -c 4096 /dev/zero) || fail "the refused board's device was written"
stop "refused base run"
# 5. A simulated board that waits for every acknowledge, already presenting a
# field when the program starts: the field is taken after about a second, and the
# time comes, with no word of a silent board.
start waits $'board = simulated\nhandshake = waits\nfirst_field = 0\nstart = 10:00:00'
wait_for "$work/waits.out" 60 'would set' || fail "no dry-run set from a board left presenting"
grep -q 'no time from' "$work/waits.err" && fail "a healthy board was reported silent"
stop "waiting board run"

# 6. Two programs on one board: the second says which process holds it and runs
# as with a missing board; a board at other ports of the same device is free.
head -c 1024 /dev/zero >"$work/shared-port"
start first $'board = port\nbase = 0x300\ndevice = '"$work/shared-port"
holder=$pid
wait_for_lock 30 "$holder" || fail "the first program took no lock"
start second $'board = port\nbase = 0x300\ndevice = '"$work/shared-port"
wait_for "$work/second.err" 30 'in use by process' || fail "the second program was not refused"
grep -q "in use by process $holder (zr806)" "$work/second.err" || fail "the holder was not named"
kill -0 "$pid" || fail "the refused program did not run on"
stop "refused run"
start third $'board = port\nbase = 0x310\ndevice = '"$work/shared-port"
wait_for_lock 30 "$pid" || fail "the board at 0x310 was not opened"
grep -q 'in use' "$work/third.err" && fail "the board at 0x310 was refused"
stop "neighbour run"
pid=$holder holder=
stop "holder run"
echo "headless runs: all passed"
