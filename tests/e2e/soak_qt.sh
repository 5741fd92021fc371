#!/usr/bin/env bash
# The desktop program in real time under Xvfb, with a tray, on the simulated board
# with the dry-run clock and an update period of 1: every second's frame must end
# in exactly one set, each one second after the last, with none missed, and the
# program must end cleanly. 60 sets by default; ZR806_SOAK=week runs 600. It polls
# every millisecond, so that every frame is timed well enough to be set: polling as
# predicted, a frame whose edge a loaded machine made it miss is shown and not set.
#
# Usage: soak_qt.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
source "$here/xsession.bash"
seconds=60
[[ ${ZR806_SOAK:-} == week ]] && seconds=600

start_x_session
trayer --edge top --align right --widthtype request --height 24 >"$SCRATCH/trayer.log" 2>&1 &
track_pid $!

mkdir -p "$XDG_CONFIG_HOME/zr806"
printf '[Startup]\nUpdatePeriod=1\nOffset=0\n' >"$XDG_CONFIG_HOME/zr806/zr806.ini"
printf 'board = simulated\nstart = 23:58:00\npolling = every-ms\n' >"$SCRATCH/board.conf"
ZR806_BOARD_CONF=$SCRATCH/board.conf "$bin" >"$SCRATCH/sets.log" 2>"$SCRATCH/run.log" &
pid=$!
track_pid "$pid"

fail() {
  echo "FAIL: $*" >&2
  echo "--- program's stderr:" >&2
  cat "$SCRATCH/run.log" >&2
  exit 1
}
count_sets() { grep -c '^dry run: would set' "$SCRATCH/sets.log" 2>/dev/null || true; }
# From the first set on, one a second: a cold start's delay does not count, and
# a run that stops setting is caught within a few seconds.
tries=600
until (($(count_sets) > 0)); do
  ((--tries > 0)) || fail "no set within 60 s"
  kill -0 "$pid" 2>/dev/null || fail "ended before its first set"
  sleep 0.1
done
last=1 since=$SECONDS
while (($(count_sets) < seconds)); do
  kill -0 "$pid" 2>/dev/null || fail "ended after $(count_sets) sets"
  if (($(count_sets) > last)); then
    last=$(count_sets) since=$SECONDS
  elif ((SECONDS - since > 10)); then
    fail "no set for 10 s after set $last"
  fi
  sleep 0.2
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
grep -q 'running without a window' "$SCRATCH/run.log" && fail "it ran without its window"

# The sets, as seconds of the day; midnight's frame is shown but not set.
mapfile -t sets < <(sed -n 's/^dry run: would set the time of day to \(..\):\(..\):\(..\)$/\1 \2 \3/p' \
  "$SCRATCH/sets.log" | awk '{ print $1 * 3600 + $2 * 60 + $3 }')
[[ ${#sets[@]} -ge $seconds ]] || fail "${#sets[@]} sets, not $seconds"
first=$((23 * 3600 + 58 * 60 + 2))
[[ ${sets[0]} -ge $first && ${sets[0]} -le $((first + 2)) ]] || fail "first set at second ${sets[0]} of the day"
for ((i = 1; i < ${#sets[@]}; i++)); do
  step=$(((sets[i] - sets[i - 1] + 86400) % 86400))
  if [[ ${sets[i]} -eq 1 && $step -eq 2 ]]; then continue; fi  # 00:00:00 is not set
  [[ $step -eq 1 ]] || fail "set $i: $(printf '%05d' "${sets[i - 1]}") then ${sets[i]} (step $step)"
done
echo "ok: ${#sets[@]} sets, one a second"
