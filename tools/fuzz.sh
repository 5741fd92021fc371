#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer, AddressSanitizer and UBSan, and
# runs it. Needs clang and libclang-rt-dev (Debian).
# Usage: tools/fuzz.sh [seconds, default 60] [more libFuzzer options]
# ZR806_FUZZ_TARGET picks the target: handshake (the default: the panel core on a
# board the input plays) or access_request (the access service's request parser
# and its handling of what the parser lets through).
# Build and corpus go to build-fuzz/ (or $ZR806_FUZZ_DIR); a crash leaves its input
# there as crash-*, to be replayed with: build-fuzz/<target>_fuzz crash-...
set -euo pipefail
# Whatever it starts can never set this machine's clock.
[ -n "${ZR806_NO_SYS_TIME:-}" ] || ZR806_NO_SYS_TIME=1 exec "$(dirname "$0")/no-sys-time" bash "$0" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZR806_FUZZ_DIR:-$root/build-fuzz}
target=${ZR806_FUZZ_TARGET:-handshake}
[[ $target == handshake || $target == access_request ]] ||
  { echo "ZR806_FUZZ_TARGET is handshake or access_request, not $target" >&2; exit 2; }
seconds=${1:-60}
[ $# -gt 0 ] && shift
cxx=${CXX:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$root/src" -I"$root/tests")

corpus=corpus-$target
[[ $target == handshake ]] && corpus=corpus
mkdir -p "$out/obj" "$out/$corpus"
sources=("$root"/src/{text,board,clock,panel,settings,tray}/*.cpp "$root"/src/platform/*.cpp
         "$root"/src/backends/{console,timers}/*.cpp "$root"/src/backends/sim/*.cpp
         "$root"/tests/fakes/fakes.cpp "$root"/tests/fuzz/${target}_fuzz.cpp)
[[ $target == access_request ]] &&
  sources+=("$root"/src/protocol/protocol.cpp "$root"/src/access/{access_server,board_reader}.cpp)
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
"$cxx" "${flags[@]}" "${objects[@]}" -o "$out/${target}_fuzz"

if [[ $target == handshake ]]; then
  # Seeds: clean frames across a midnight, one second apart.
  frame() {  # hours minutes seconds (BCD bytes), then the control byte that ends it
    printf "\\x82\\x$1\\x00\\x02\\x00\\x00\\x81\\x$2\\x00\\x01\\x00\\x00\\x80\\x$3\\x00\\x00\\x00\\x60"
  }
  { frame 23 59 58; frame 23 59 59; frame 00 00 00; frame 00 00 01; } >"$out/$corpus/seed-midnight"
  { frame 09 59 59; frame 10 00 00; } >"$out/$corpus/seed-hour"
else
  # A session in which the board shows 12:34:56 and the set for 12:34:57 is taken.
  # Each message after its length; the sequence's bytes are the time step (4 ms
  # units), the board's status and data registers, and the client.
  msg() { printf '\\x%s' "$@"; }
  field() {  # index, BCD value
    msg 06 03 00 8$1 $2 00 00; msg 06 03 00 8$1 $2 00 01        # status, data
    msg 08 04 00 0$1 $2 00 00 80 00; msg 06 03 00 0$1 $2 00 00  # acknowledge, drop
    msg 08 04 00 00 00 00 00 00 00                              # release
  }
  {
    msg 05 01 00 00 00 00
    field 2 12; field 1 34; field 0 56
    msg 10 05 a3 00 00 00 0c 22 39 02 00 00 00 00 00 00 80  # 652 ms on, due 2 ms before
  } | xargs -0 printf >"$out/$corpus/seed-session"
fi

cd "$out"
exec "./${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$@" "$corpus"
