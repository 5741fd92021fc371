#!/usr/bin/env bash
# The program, headless on the simulated board, started on a settings file that is
# corrupt or cut short: it runs on with the defaults, tells the user once that the
# file is unusable, sets the clock (dry run) as usual, stops cleanly on SIGTERM,
# and leaves the file byte for byte as it was.
#
# Usage: store_corrupt.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
scratch=$(mktemp -d /tmp/zr806-store.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
printf 'board = simulated\nstart = 10:00:00\n' >"$scratch/board.conf"

fail() {
  echo "FAIL ($1): $2" >&2
  echo "--- stderr:" >&2
  cat "$scratch/err" >&2
  exit 1
}

check() {  # name, then the file's bytes as printf takes them
  local name=$1 dir=$scratch/$1
  mkdir -p "$dir/zr806"
  printf "$2" >"$dir/zr806/zr806.ini"
  cp "$dir/zr806/zr806.ini" "$dir/before"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$dir" ZR806_BOARD_CONF="$scratch/board.conf" \
    "$bin" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  sleep 3.5
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "$name" "exit status $status after SIGTERM"
  grep -q 'dry run: would set the time of day to 10:00:02' "$scratch/out" ||
    fail "$name" "no set on the second frame: $(cat "$scratch/out")"
  [ "$(grep -c 'not a valid INI file; using the defaults' "$scratch/err")" -eq 1 ] ||
    fail "$name" "not told exactly once that the file is unusable"
  [ "$(grep -c 'could not store' "$scratch/err")" -le 1 ] || fail "$name" "told more than once"
  cmp -s "$dir/before" "$dir/zr806/zr806.ini" || fail "$name" "the file was changed"
  [ "$(ls -A "$dir/zr806")" = zr806.ini ] || fail "$name" "left behind: $(ls -A "$dir/zr806")"
}

check cut-short '[Startup]\nUpdatePeriod=5\nOff'
check garbage '\x00\xff\x01[[[\n=\x7f\n'
check unclosed-section '[Startup\nUpdatePeriod=5\n'
echo "ok: 3 unusable settings files"
