#!/usr/bin/env bash
# Builds zr806 and its benchmarks in Release (build-bench/) and prints every figure:
# set accuracy, CPU, memory and start-up, each beside its baseline or goal. It
# asserts nothing. The Qt figures run on a private Xvfb with a tray host (trayer),
# which it starts on a free display and ends by process id.
#
# Usage: tools/bench.sh [--quick] [--sets N] [--seconds S] [--runs R] [--chrony S]
#   full (default): 300 sets per accuracy run (4 runs, about 21 min), the
#                   resources run for 600 s, 10 start-ups each: about 35 min
#   --quick:        30 sets, 120 s (memory growth from 30 s), 3 start-ups: about 5 min
#   both:           the chrony feed for 300 s after chronyd selects the board
#                   (--chrony S for another length)
set -euo pipefail
# Whatever it starts can never set this machine's clock.
[ -n "${ZR806_NO_SYS_TIME:-}" ] || ZR806_NO_SYS_TIME=1 exec "$(dirname "$0")/no-sys-time" bash "$0" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZR806_BENCH_DIR:-$root/build-bench}
sets=300 seconds=600 early=60 runs=10 chrony=300
while [ $# -gt 0 ]; do
  case $1 in
    --quick) sets=30 seconds=120 early=30 runs=3 ;;
    --sets) sets=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --chrony) chrony=$2; shift ;;
    *) echo "usage: $0 [--quick] [--sets N] [--seconds S] [--runs R] [--chrony S]" >&2; exit 2 ;;
  esac
  shift
done
[ "$early" -lt "$seconds" ] || early=$((seconds / 2))

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR806_BENCH=ON -DZR806_TESTS=OFF >/dev/null
cmake --build "$build" -j8 >/dev/null
bin=$build/bench
zr806=$build/zr806

started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
if command -v Xvfb >/dev/null && command -v trayer >/dev/null && [ -n "$display" ]; then
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  DISPLAY=$display trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  started+=($!)
  sleep 1
else
  echo "no Xvfb/trayer: the Qt figures are left out (tools/deps.sh test installs them)" >&2
  display=
fi

echo "zr806 benchmarks: $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, $(uname -sr)"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Set accuracy, ms: error = due instant of the set less the start of the board's second"
echo "goals: |e| median <= 0.6 and p99 <= 1.2 idle; p99 <= 3 loaded ($(($(nproc) - 1)) busy cores)"
"$bin/zr806_bench_accuracy" --header
"$bin/zr806_bench_accuracy" --front headless --sets "$sets"
"$bin/zr806_bench_accuracy" --front headless --sets "$sets" --loaded
if [ -n "$display" ]; then
  DISPLAY=$display "$bin/zr806_bench_accuracy" --front qt --sets "$sets" 2>/dev/null
  DISPLAY=$display "$bin/zr806_bench_accuracy" --front qt --sets "$sets" --loaded 2>/dev/null
fi
# Through the access service: the board and the recording clock behind its socket.
"$bin/zr806_bench_accuracy" --front headless --sets "$sets" --service
if [ -n "$display" ]; then
  DISPLAY=$display "$bin/zr806_bench_accuracy" --front qt --sets "$sets" --service 2>/dev/null
fi

echo
DISPLAY=$display "$bin/zr806_bench_access" --zr806 "$zr806" --seconds "$((seconds / 10 > 10 ? seconds / 10 : 10))"
"$root/bench/chrony_feed.sh" "$zr806" "$chrony"

DISPLAY=$display "$bin/zr806_bench_run" resources --zr806 "$zr806" --seconds "$seconds" --early "$early"
if [ -n "$display" ]; then
  DISPLAY=$display "$bin/zr806_bench_run" startup --zr806 "$zr806" --runs "$runs"
fi
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
