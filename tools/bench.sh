#!/usr/bin/env bash
# Builds zr806 and its benchmarks in Release (build-bench/) and prints every figure
# beside its baseline and its goal: set error, CPU, memory and start-up. It asserts
# nothing. The Qt figures run on a private Xvfb with a tray host (trayer), which it
# starts on a free display and ends by process id.
#
# Usage: tools/bench.sh [--quick] [--sets N] [--seconds S] [--runs R] [--chrony S]
#   full (default): the wake-up lateness (40 s per condition), 300 sets per
#                   accuracy figure, twenty figures one after another (polling as
#                   predicted and every millisecond, each board, front end and load,
#                   SCHED_FIFO 1, two steps of the board's second: about 100 min),
#                   the access service's cost for 18 s, the chrony feed for 240 s
#                   after chronyd selects the board, 180 s of the resources side by
#                   side, 10 start-ups of each kind: about 115 min and the build.
#                   Its report and plot go to bench/results/, which the README quotes.
#   --quick:        a smoke run: 30 sets per figure (no p99: that needs 300), the
#                   chrony feed for 60 s, 60 s side by side, 3 start-ups: about
#                   8 min. Its report and plot go to build-bench/results/ and are
#                   not for quoting.
#   --part P:       only these parts (repeatable): wakeup, accuracy, service,
#                   chrony, resources, startup. A full run's report of some parts goes to
#                   bench/results/report-P[-P...].txt.
set -euo pipefail
# Whatever it starts can never set this machine's clock.
[ -n "${ZR806_NO_SYS_TIME:-}" ] || ZR806_NO_SYS_TIME=1 exec "$(dirname "$0")/no-sys-time" bash "$0" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZR806_BENCH_DIR:-$root/build-bench}
sets=300 seconds=180 early=60 runs=10 chrony=240 wakeup=40 smoke= parts=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) sets=30 seconds=60 early=20 runs=3 chrony=60 wakeup=5 smoke=1 ;;
    --sets) sets=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --chrony) chrony=$2; shift ;;
    --part)
      case $2 in wakeup | accuracy | service | chrony | resources | startup) parts+=("$2") ;;
        *) echo "$0: no part \"$2\" (wakeup, accuracy, service, chrony, resources, startup)" >&2; exit 2 ;;
      esac
      shift ;;
    *) echo "usage: $0 [--quick] [--sets N] [--seconds S] [--runs R] [--chrony S] [--part P]..." >&2; exit 2 ;;
  esac
  shift
done
[ "$early" -lt "$seconds" ] || early=$((seconds / 2))
[ "$sets" -ge 300 ] || smoke=1
part() { [ ${#parts[@]} -eq 0 ] || [[ " ${parts[*]} " == *" $1 "* ]]; }
report=report.txt
[ ${#parts[@]} -eq 0 ] || report=report-$(IFS=-; echo "${parts[*]}").txt

"$root/tools/deps.sh" bench
began=$SECONDS
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR806_BENCH=ON -DZR806_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
built=$((SECONDS - began))
bin=$build/bench
zr806=$build/zr806
if [ -n "$smoke" ]; then results=$build/results; else results=$root/bench/results; fi
mkdir -p "$results"
data=$(mktemp -d /tmp/zr806-bench-data-XXXXXX)

started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$data"
}
trap cleanup EXIT

display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
if command -v Xvfb >/dev/null && command -v trayer >/dev/null && [ -n "$display" ]; then
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 200); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  DISPLAY=$display trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 200); do
    DISPLAY=$display xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.05
  done
else
  echo "no Xvfb/trayer: the Qt figures are left out (tools/deps.sh bench installs them)" >&2
  display=
fi
# A desktop's notification service, stood in for on a bus of the bench's own (it
# activates nothing), for the desktop program's resources and start-up.
bus=
if [ -n "$display" ] && command -v dbus-daemon >/dev/null; then
  standin=$build/bench/zr806_bench_notification_standin
  "$standin" --print-config "unix:dir=$data" >"$data/bus.conf"
  dbus-daemon --nofork --print-address=1 --config-file="$data/bus.conf" >"$data/bus.address" 2>/dev/null &
  started+=($!)
  for _ in $(seq 200); do [ -s "$data/bus.address" ] && break; sleep 0.05; done
  bus=$(head -1 "$data/bus.address")
  DBUS_SESSION_BUS_ADDRESS=$bus "$standin" >"$data/notices.log" 2>&1 &
  started+=($!)
  for _ in $(seq 200); do grep -q '^serving$' "$data/notices.log" && break; sleep 0.05; done
fi

section() { echo; echo "[$(( (SECONDS - began) / 60 )) min] $*"; }
{
echo "zr806 benchmarks: $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, $(uname -sr)"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); built in ${built} s"
if [ -n "$smoke" ]; then
  echo "SMOKE RUN: $sets sets per accuracy figure, so no p99 (that needs 300: its column shows -),"
  echo "${seconds} s side by side, $runs start-ups each. Not figures to quote."
else
  echo "FULL RUN: $sets sets per accuracy figure, ${seconds} s side by side, $runs start-ups each."
fi

if part wakeup; then
section "Wake-up: how late a sleeping loop wakes (what each poll window's lead is set from)"
"$bin/zr806_bench_wakeup" --seconds "$wakeup" 2>/dev/null
fi

if part accuracy; then
section "Set error, ms: the time of day the clock is set to (the real clock backend; its"
echo "clock_settime caught by a preloaded stand-in) less the board's at that instant. One run"
echo "at a time, update period 1, offset 0. lt = the lag timer's lateness, which the real clock"
echo "makes up. Loaded: a busy loop on every core ($(nproc)), at ordinary priority; 'busy' says"
echo "how many cores the loops kept busy. Boards: fixed-end ends each frame at S+350 ms however"
echo "early its seconds field is taken; waiting answers every edge at once, first field at"
echo "S+345.5 ms; both run 10 ppm fast and cost 0.8 us a register read. Polling: predicted"
echo "sleeps between frames and polls densely around the predicted edge; every-ms is the"
echo "baseline, polling every millisecond as before. wake/s: the loop thread's context"
echo "switches a second from the tenth set on; unset: frames shown and not set between the"
echo "first set and the last."
echo "Levers: SCHED_FIFO priority 1 (-P 1) on the measured loop only. step: the board's second"
echo "steps at S+100 ms a third of the way through; the largest error of a set after it and"
echo "the frames until the first set. +svc: the board and the clock behind the access service"
echo "(it reads the board, the program takes its frames); +svc-restarts: the service restarted every 7 s."
echo "goals: predicted p99 <= 0.05 idle, <= 0.1 every core busy at -P 1, <= 1.5 busy without;"
echo "every-ms median <= 0.6 and p99 <= 1.2 idle, p99 <= 1.5 busy; a step: no set 1 ms off, sets within 10 frames"
"$bin/zr806_bench_accuracy" --header
fronts=(headless)
[ -n "$display" ] && fronts+=(qt)
for board in fixed-end waiting; do
  for front in "${fronts[@]}"; do
    for load in idle loaded; do
      for polling in predicted every-ms; do
        flags=(--polling "$polling")
        [ "$load" = loaded ] && flags+=(--loaded)
        suffix=$([ "$polling" = every-ms ] && echo -every-ms || true)
        DISPLAY=$display "$bin/zr806_bench_accuracy" --front "$front" --board "$board" \
          --sets "$sets" "${flags[@]}" --data "$data/acc-$front-$board-$load$suffix.dat" 2>/dev/null
      done
    done
  done
  "$bin/zr806_bench_accuracy" --front headless --board "$board" --sets "$sets" --loaded \
    --fifo 1 --data "$data/acc-headless-$board-loaded-fifo.dat" 2>/dev/null
done
# A step of the board's second by 300 ms, either way.
"$bin/zr806_bench_accuracy" --front headless --board fixed-end --sets "$((sets / 3 > 30 ? sets / 3 : 30))" \
  --step 300 2>/dev/null
"$bin/zr806_bench_accuracy" --front headless --board waiting --sets "$((sets / 3 > 30 ? sets / 3 : 30))" \
  --step -300 2>/dev/null

# Through the access service: the board and the real clock behind its socket,
# the service polling as predicted and, as the baseline, every millisecond.
"$bin/zr806_bench_accuracy" --front headless --sets "$sets" --service \
  --data "$data/acc-headless-fixed-end-idle-service.dat" 2>/dev/null
"$bin/zr806_bench_accuracy" --front headless --sets "$sets" --service --polling every-ms \
  --data "$data/acc-headless-fixed-end-idle-service-every-ms.dat" 2>/dev/null
"$bin/zr806_bench_accuracy" --front headless --sets "$sets" --restart \
  --data "$data/acc-headless-fixed-end-idle-restarts.dat" 2>/dev/null
fi

if part service; then
section "The access service"
DISPLAY=$display "$bin/zr806_bench_access" --zr806 "$zr806" \
  --seconds "$((seconds / 10 > 10 ? seconds / 10 : 10))"
fi

if part chrony; then
section "The board as chrony's reference clock"
"$root/bench/chrony_feed.sh" "$zr806" "$chrony"
fi

if part resources; then
section "Resources, side by side"
[ -n "$bus" ] && echo "The desktop programs on a desktop with a notification service (a stand-in on a bus of the bench's own); 'balloon': zr806 Qt without one, its start-up notice drawn in the tray's balloon."
DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus "$bin/zr806_bench_run" resources --zr806 "$zr806" \
  --seconds "$seconds" --early "$early" 2>/dev/null
echo "goals: headless CPU <= 0.2 x the 1 ms poller, desktop <= 0.3 x the Qt tray baseline (its"
echo "timer class, every ms), each <= 50 wake-ups a second (all threads' context switches);"
echo "zr806 every-ms <= 1.1 x the poller; VmRSS <= 1.1 x the baseline of its kind"
fi

if part startup; then
section "Start-up, timed by events"
DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus "$bin/zr806_bench_run" startup --zr806 "$zr806" \
  --runs "$runs" 2>/dev/null
fi

if part accuracy && command -v gnuplot >/dev/null; then
  kind=$([ -n "$smoke" ] && echo "smoke run, $sets sets" || echo "full run, $sets sets")
  gnuplot -e "dir='$data'; out='$results/set-error.png'" \
    -e "label='zr806 set error, $kind per run, $(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg) at the end'" \
    "$root/bench/set_error.gp"
  cp "$data"/acc-*.dat "$results/"
  section "Plot: $results/set-error.png"
fi
section "done; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
} 2>&1 | tee "$results/$report"
missed=$(grep -c 'MISSED' "$results/$report" || true)
echo "goals missed: $missed (the rows marked MISSED); report: $results/$report" |
  tee -a "$results/$report"
