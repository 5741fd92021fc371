#!/usr/bin/env bash
# Builds the handshake fuzz target with clang's libFuzzer, AddressSanitizer and
# UBSan, and runs it. Needs clang and libclang-rt-dev (Debian).
# Usage: tools/fuzz.sh [seconds, default 60] [more libFuzzer options]
# Build and corpus go to build-fuzz/ (or $ZR806_FUZZ_DIR); a crash leaves its input
# there as crash-*, to be replayed with: build-fuzz/handshake_fuzz crash-...
set -euo pipefail
# Whatever it starts can never set this machine's clock.
[ -n "${ZR806_NO_SYS_TIME:-}" ] || ZR806_NO_SYS_TIME=1 exec "$(dirname "$0")/no-sys-time" bash "$0" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZR806_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
cxx=${CXX:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$root/src" -I"$root/tests")

mkdir -p "$out/obj" "$out/corpus"
sources=("$root"/src/{text,board,clock,panel,settings,tray}/*.cpp "$root"/src/platform/*.cpp
         "$root"/src/platform/{console,timers}/*.cpp "$root"/src/platform/sim/dry_run_clock.cpp
         "$root"/tests/fakes/fakes.cpp "$root"/tests/fuzz/handshake_fuzz.cpp)
objects=()
pids=()
for s in "${sources[@]}"; do
  o="$out/obj/$(realpath --relative-to="$root" "$s" | tr / _).o"
  objects+=("$o")
  if [ ! "$o" -nt "$s" ] || [ -n "$(find "$root/src" "$root/tests/fakes" -name '*.h' -newer "$o")" ]; then
    "$cxx" "${flags[@]}" -c "$s" -o "$o" &
    pids+=($!)
  fi
done
for p in "${pids[@]}"; do wait "$p"; done
"$cxx" "${flags[@]}" "${objects[@]}" -o "$out/handshake_fuzz"

# Seeds: clean frames across a midnight, one second apart.
frame() {  # hours minutes seconds (BCD bytes), then the control byte that ends it
  printf "\\x82\\x$1\\x00\\x02\\x00\\x00\\x81\\x$2\\x00\\x01\\x00\\x00\\x80\\x$3\\x00\\x00\\x00\\x60"
}
{ frame 23 59 58; frame 23 59 59; frame 00 00 00; frame 00 00 01; } >"$out/corpus/seed-midnight"
{ frame 09 59 59; frame 10 00 00; } >"$out/corpus/seed-hour"

cd "$out"
exec ./handshake_fuzz -max_total_time="$seconds" -print_final_stats=1 "$@" corpus
