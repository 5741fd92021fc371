#!/usr/bin/env bash
# The board as chrony's reference clock, measured: zr806 headless on the simulated
# board 250 ms ahead of the PC, feeding Debian's chronyd (-x: it never touches this
# machine's clock; see tests/e2e/chrony_sandbox.bash). After chronyd selects ZR80,
# for S seconds: chrony's own sourcestats standard deviation for ZR80, its offset
# (tracking) against the known lead, and what an NTP client on the loopback sees.
# Prints figures beside their goals; asserts nothing.
# Usage: chrony_feed.sh path/to/zr806 [S=300]
set -euo pipefail
bin=$1 seconds=${2:-300}
ahead_ms=250
if [ "$(id -u)" -ne 0 ] || ! command -v chronyd >/dev/null; then
  echo "chrony feed: left out (needs root and Debian's chrony: tools/deps.sh test)"
  exit 0
fi
work=$(mktemp -d)
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/chrony_sandbox.bash"
pid=
trap chrony_cleanup EXIT
fail() { echo "chrony feed: $*" >&2; exit 1; }

chrony_sandbox
chrony_start
printf 'board = simulated\nahead = %s\nclock = chrony\nchrony_socket = %s\n' "$ahead_ms" "$chrony_sock" >"$work/board.conf"
mkdir "$work/home"
env -u DISPLAY -u WAYLAND_DISPLAY ZR806_BOARD_CONF="$work/board.conf" XDG_CONFIG_HOME="$work/home" \
  "$bin" >/dev/null 2>"$work/zr806.err" &
pid=$!
started=$SECONDS
until zr80 | grep -q '^#,\*,'; do
  [ $((SECONDS - started)) -lt 120 ] || fail "ZR80 not selected within 120 s"
  sleep 0.5
done
selected_after=$((SECONDS - started))

# One line every 10 s: sourcestats std dev (s), tracking's system time (s, + slow),
# and every 30 s the NTP client's offset (s, + slow).
: >"$work/figures"
end=$((SECONDS + seconds))
n=0
while [ "$SECONDS" -lt "$end" ]; do
  sd=$(chronyc_ sourcestats | awk -F, '$1 == "ZR80" { print $8 }')
  slow=$(chronyc_ tracking | cut -d, -f5)
  ntp=-
  [ $((n % 3)) -eq 0 ] && { ntp=$(ntp_client_offset) || ntp=-; }
  echo "$sd $slow $ntp" >>"$work/figures"
  n=$((n + 1))
  sleep 10
done

echo
echo "chrony feed, ms: simulated board $ahead_ms ms ahead, chronyd -x, refclock SOCK poll 2 filter 4,"
echo "$seconds s from selection ($selected_after s after start), $(wc -l <"$work/figures") readings"
sort -g -k1,1 "$work/figures" | awk -v ahead="$ahead_ms" '
  function abs(x) { return x < 0 ? -x : x }
  { sd[NR] = $1 * 1000; e = $2 * 1000 - ahead; te += e; if (abs(e) > tmax) tmax = abs(e)
    if ($3 != "-") { q = $3 * 1000 - ahead; qe += q; qn++; if (abs(q) > qmax) qmax = abs(q) } }
  END {
    n = NR
    printf "  %-52s %8.3f / %.3f      goal <= 0.05\n", "sourcestats std dev for ZR80, median / max", sd[int((n + 1) / 2)], sd[n]
    printf "  %-52s %+8.3f / %.3f      goal within +-1.5\n", "tracking offset less the lead, mean / max |e|", te / NR, tmax
    if (qn) printf "  %-52s %+8.3f / %.3f      goal within +-0.2 (%d queries)\n", "NTP client offset less the lead, mean / max |e|", qe / qn, qmax, qn
  }'
