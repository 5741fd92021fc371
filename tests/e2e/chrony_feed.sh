#!/usr/bin/env bash
# The board as chrony's reference clock, against Debian's own chronyd. chronyd runs
# only with -x (it never touches this machine's clock), in the foreground, with a
# config whose every path is under the test's folder; the NTP client is chronyd -Q,
# which only prints.
# Usage: chrony_feed.sh path/to/zr806
set -euo pipefail
bin=$1
command -v chronyd >/dev/null && command -v chronyc >/dev/null || { echo "FAIL: chrony is not installed (tools/deps.sh test)" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: chronyd starts as root only"; exit 77; fi
work=$(mktemp -d)
source "$(dirname "$0")/chrony_sandbox.bash"
pid=
trap chrony_cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log "$work"/zr806.*; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done >&2
  exit 1
}
wait_until() {  # seconds, then a command that succeeds when the wait is over
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ "$SECONDS" -lt "$deadline" ] || return 1; sleep 0.2; done
}
selected() { zr80 | grep -q '^#,\*,'; }
reached() { [ "$(zr80 | cut -d, -f6)" != 0 ]; }
told() { [ "$(grep -c "$1" "$work/zr806.err")" -ge "$2" ]; }

chrony_sandbox
chrony_start
printf 'board = simulated\nahead = 250\nclock = chrony\nchrony_socket = %s\n' "$chrony_sock" >"$work/board.conf"
mkdir "$work/home"
env -u DISPLAY -u WAYLAND_DISPLAY ZR806_BOARD_CONF="$work/board.conf" XDG_CONFIG_HOME="$work/home" \
  "$bin" >"$work/zr806.out" 2>"$work/zr806.err" &
pid=$!
started=$SECONDS

# 1. Selected within 60 s, and this PC 250 ms slow of it (chronyc's tracking: a
# positive system time is slow), ±25 ms; the NTP client sees the same.
wait_until 60 selected || fail "chronyd did not select ZR80 within 60 s: $(zr80)"
echo "ZR80 selected after $((SECONDS - started)) s"
grep -q 'simulated' "$work/zr806.err" || fail "the program did not say the source is simulated"
[ -s "$work/zr806.out" ] && fail "the program printed sets: $(cat "$work/zr806.out")"
in_range() { awk -v x="$1" 'BEGIN { exit !(x >= 0.225 && x <= 0.275) }'; }
slow=$(chronyc_ tracking | cut -d, -f5)
echo "tracking: this PC is $slow s slow"
in_range "$slow" || fail "tracking shows $slow s, not 0.250 ± 0.025 slow"
wait_until 30 chrony_serves || fail "chronyd's root distance stayed over 1 s: $(chronyc_ tracking)"
wrong=$(ntp_client_offset) || fail "the NTP client saw nothing"
echo "NTP client: this PC is $wrong s slow"
in_range "$wrong" || fail "the NTP client sees $wrong s, not 0.250 ± 0.025 slow"

# 2. chronyd restarts (its socket file stays behind, refused): told once, and
# samples resume within a few polls of the new start (chronyd's first poll after
# a start can come before its filter holds enough samples; on a loaded two-core
# machine two polls were seen to fall short).
chrony_stop
wait_until 10 told 'cannot send samples' 1 || fail "a refused socket was not told"
restarted=$SECONDS
chrony_start
wait_until 20 reached || fail "samples did not resume within five polls: $(zr80)"
echo "samples resumed $((SECONDS - restarted)) s after the restart"
wait_until 5 told 'samples reach chrony .* again' 1 || fail "the return of samples was not told"
[ "$(grep -c 'cannot send samples' "$work/zr806.err")" -eq 1 ] || fail "a refused socket was told more than once"

# 3. chronyd gone for good: one more notice, and the program runs on.
chrony_stop
wait_until 10 told 'cannot send samples' 2 || fail "chronyd's going was not told"
sleep 3
kill -0 "$pid" || fail "the program ended when chronyd went"
[ "$(grep -c 'cannot send samples' "$work/zr806.err")" -eq 2 ] || fail "told more than once while gone"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program ended with status $rc after SIGTERM"
echo "chrony feed: all passed"
