#!/usr/bin/env bash
# The headless program when its output goes away: a standard output read by
# `head -1`, a standard error whose reader is killed, and the terminal hung up
# (SIGHUP). Each time the program runs on and ends through its shutdown, with
# status 0; once a sink has gone, it is not written to again.
# Usage: lost_output.sh path/to/zr806
set -euo pipefail
bin=$1
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done >&2; exit 1; }

# Waits up to 30 s for file $1 to hold a line matching $2.
wait_line() {
  for _ in $(seq 300); do grep -qE "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
ended() { ! kill -0 "$1" 2>/dev/null; }
# Waits until $2 ms have passed and process $1 has woken at least once for each
# second of them (by its voluntary context switches; it reads every frame of the
# board, one a second): it runs on, however slow the machine. Its wakeups are not
# counted as milliseconds: the poller sleeps between the frames' edges.
keeps_polling() {
  local before now start=${EPOCHREALTIME/./}
  before=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/status") || return 1
  for _ in $(seq 600); do
    now=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
    (((${EPOCHREALTIME/./} - start) / 1000 >= $2 && now - before > $2 / 1000)) && return 0
    sleep 0.1
  done
  return 1
}
writes() { awk '/^syscw/ {print $2}' "/proc/$1/io"; }
stop() {
  local pid=$1 signal=$2 rc=0
  kill "-$signal" "$pid"
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "$3 ended with status $rc after SIG$signal"
}

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/zr806"
printf '[Startup]\nUpdatePeriod=1\nOffset=0\n' >"$XDG_CONFIG_HOME/zr806/zr806.ini"
printf 'board = simulated\n' >"$work/sim.conf"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# 1. A dry run, one set a second, read by `head -1`: the second line meets a
# closed pipe.
mkfifo "$work/out"
head -1 <"$work/out" >"$work/head.log" &
reader=$!
pids+=("$reader")
ZR806_BOARD_CONF="$work/sim.conf" "$bin" >"$work/out" 2>"$work/sim.log" &
pid=$!
pids+=("$pid")
wait "$reader" || fail "head ended with status $?"
grep -q '^dry run: would set' "$work/head.log" || fail "head read no set"
# The next set's line meets the closed pipe: sets may pause a few seconds on a
# loaded machine (a frame not timed densely waits for one that is).
first=$(writes "$pid")
for _ in $(seq 300); do [ "$(writes "$pid")" -gt "$first" ] && break; sleep 0.1; done
[ "$(writes "$pid")" -gt "$first" ] || fail "no set was tried after the pipe closed"
keeps_polling "$pid" 2500 || fail "the program did not run on once its output had gone"
before=$(writes "$pid")
keeps_polling "$pid" 2500 || fail "the program did not run on"
[ "$(writes "$pid")" -eq "$before" ] || fail "the program still writes to the closed pipe"
stop "$pid" TERM "the run whose output had gone"

# 2. Standard error read by a process that is then killed; the next notice (a
# device that appears) meets a closed pipe.
printf 'board = port\nbase = 0x300\ndevice = %s\n' "$work/late-port" >"$work/port.conf"
mkfifo "$work/err"
cat <"$work/err" >"$work/port.log" &
reader=$!
pids+=("$reader")
ZR806_BOARD_CONF="$work/port.conf" "$bin" >/dev/null 2>"$work/err" &
pid=$!
pids+=("$pid")
wait_line "$work/port.log" 'late-port' || fail "the missing device was not named"
kill "$reader"
wait "$reader" 2>/dev/null || true
head -c 1024 /dev/zero >"$work/late-port"
opened() { ls -l "/proc/$pid/fd" 2>/dev/null | grep -q late-port; }
for _ in $(seq 300); do opened || ended "$pid" && break; sleep 0.1; done
ended "$pid" && fail "the program ended once its standard error had gone"
opened || fail "the device that appeared was not opened"
keeps_polling "$pid" 500 || fail "the program did not run on once its standard error had gone"
stop "$pid" TERM "the run whose standard error had gone"

# 3. The terminal hung up: SIGHUP ends the run as SIGTERM does.
ZR806_BOARD_CONF="$work/sim.conf" "$bin" >"$work/hup.out" 2>"$work/hup.log" &
pid=$!
pids+=("$pid")
wait_line "$work/hup.out" 'would set' || fail "no dry-run set"
stop "$pid" HUP "the run that was hung up"
echo "lost output: all passed"
