#!/usr/bin/env bash
# The levers refused: the headless program and the access service, asked for
# real-time scheduling and locked memory by a user the system refuses both
# (RLIMIT_RTPRIO 0, a small RLIMIT_MEMLOCK, an unprivileged id), tell each refusal
# once and run on at ordinary priority. Nothing here ever runs under SCHED_FIFO:
# every run that asks for it is one the kernel refuses.
# Usage: levers.sh path/to/zr806 (zr806-access beside it)
set -euo pipefail
bin=$(readlink -f "$1")
build=$(dirname "$bin")
svc=$build/zr806-access
probe=$build/tests/zr806_access_probe
[[ $(id -u) -eq 0 ]] || { echo "SKIP: switching identities needs root"; exit 77; }
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [[ -f $f ]] && { echo "--- $f"; cat "$f"; }; done >&2
  exit 1
}
# An unused id, so that nothing of a real user's is touched.
uid=
for n in $(seq 64100 64999); do
  getent passwd "$n" >/dev/null || getent group "$n" >/dev/null || { uid=$n; break; }
done
# Only in the background: it takes the place of the subshell, so that $! is the program.
refused() { exec prlimit --rtprio=0 --memlock=65536 setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"; }
# Waits up to $2 seconds for file $1 to hold $3 matching lines.
wait_lines() {
  for _ in $(seq $(($2 * 10))); do
    [[ $(grep -cE "$4" "$1" 2>/dev/null) -ge $3 ]] && return 0
    sleep 0.1
  done
  return 1
}
wait_for() { wait_lines "$1" "$2" 1 "$3"; }
# The scheduling policy of process $1 (0 is SCHED_OTHER), from /proc/PID/stat.
policy() { awk '{ sub(/.*\) /, ""); print $39 }' "/proc/$1/stat"; }
rt='real-time scheduling \(SCHED_FIFO, priority [0-9]+\) refused \(Operation not permitted\); running at ordinary priority'
mem='locking memory refused \(.+\); running with memory that may be paged out'

# 1. The headless program: arguments | which notices (rt, mem) come.
while IFS='|' read -r name args want; do
  read -ra argv <<<"$args"
  home=$work/$name.home
  mkdir -p "$home" && chown "$uid:$uid" "$home"
  refused env -u DISPLAY -u WAYLAND_DISPLAY ZR806_BOARD_CONF="$work/none.conf" \
    XDG_CONFIG_HOME="$home" "$bin" "${argv[@]}" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pid=$!
  pids+=("$pid")
  # A set, which comes only from the loop the levers were pulled before: it runs on.
  wait_for "$work/$name.out" 20 'would set' || fail "$name: the panel does not run on"
  kill -0 "$pid" || fail "$name: ended"
  [[ $(policy "$pid") -eq 0 ]] || fail "$name: runs under policy $(policy "$pid")"
  for lever in rt mem; do
    n=$(grep -cE "^zr806: ${!lever}" "$work/$name.err" || true)
    expected=0
    [[ " $want " == *" $lever "* ]] && expected=1
    [[ $n -eq $expected ]] || fail "$name: $n notices of $lever, not $expected"
  done
  kill "$pid"
  wait "$pid" || fail "$name: ended with status $?"
done <<'EOT'
both|-P 1 -m|rt mem
long|--realtime=50 --lock-memory|rt mem
realtime|-P 1|rt
memory|-m|mem
off|-P 0|
EOT

# 2. The access service, on the simulated board: both told once, and it serves.
mkdir "$work/run" && chown "$uid:$uid" "$work/run"
printf 'board = simulated\n' >"$work/access.conf"
chmod 644 "$work/access.conf"
# Its system-call filter leaves the leak checker no way to read its maps at the end.
ASAN_OPTIONS=detect_leaks=0 refused "$svc" --config "$work/access.conf" \
  --socket "$work/run/access.sock" --group "$uid" --realtime 1 -m >"$work/service.out" 2>"$work/service.err" </dev/null &
svc_pid=$!
pids+=("$svc_pid")
wait_for "$work/service.err" 20 "^zr806-access: $mem" || fail "the service: no word of the memory"
wait_for "$work/service.err" 20 "^zr806-access: $rt" || fail "the service: no word of the priority"
"$probe" "$work/run/access.sock" >"$work/probe.out" 2>&1 || fail "the service does not serve"
[[ $(grep -c 'refused' "$work/service.err") -eq 2 ]] || fail "the service: more than two notices"
[[ $(policy "$svc_pid") -eq 0 ]] || fail "the service runs under policy $(policy "$svc_pid")"
kill "$svc_pid"
wait "$svc_pid" || fail "the service ended with status $?"

# 3. A priority out of range is a usage error, for both.
for args in "-P 100" "--realtime x" "-P"; do
  read -ra argv <<<"$args"
  rc=0
  "$svc" "${argv[@]}" >/dev/null 2>"$work/usage.err" || rc=$?
  [[ $rc -eq 2 ]] && grep -q '^usage: zr806-access' "$work/usage.err" || fail "zr806-access $args: status $rc"
done
rc=0
env -u DISPLAY "$bin" -P 100 >/dev/null 2>"$work/usage.err" || rc=$?
[[ $rc -eq 2 ]] && grep -qxF 'zr806: option "-P" takes a priority from 0 to 99, not "100"' "$work/usage.err" ||
  fail "zr806 -P 100: status $rc"
echo "levers: all passed"
