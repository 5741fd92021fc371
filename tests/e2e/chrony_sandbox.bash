# Debian's chronyd in a sandbox of the caller's folder $work, for tests and benches.
# It runs only with -x (it never touches this machine's clock), in the foreground,
# with a config whose every path is under $work. Needs root (chronyd starts as root
# and drops to _chrony) and a `fail` function.
#
#   chrony_sandbox        writes the config: NTP on a free loopback port ($chrony_port),
#                         the SOCK reference clock ZR80 on $chrony_sock
#   chrony_start / chrony_stop, chronyc_ ARGS (CSV, numeric), zr80 (its sources line),
#   chrony_serves, ntp_client_offset

chrony_sandbox() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 40000))
    grep -qi ":$(printf '%04X' "$p") " /proc/net/udp /proc/net/udp6 2>/dev/null || break
  done
  chrony_port=$p
  chrony_sock=$work/chrony.zr806.sock
  chrony_pid=
  chmod 755 "$work"
  mkdir -p "$work/cmd"
  chown _chrony:_chrony "$work/cmd"
  chmod 0770 "$work/cmd"  # else chronyd disables its command socket
  cat >"$work/chrony.conf" <<CONF
pidfile $work/chronyd.pid
bindcmdaddress $work/cmd/chronyc.sock
cmdport 0
port $chrony_port
bindaddress 127.0.0.1
allow 127.0.0.1
refclock SOCK $chrony_sock refid ZR80 poll 2 filter 4 precision 1e-3
CONF
}

chronyc_() { chronyc -h "$work/cmd/chronyc.sock" -n -c "$@"; }
zr80() { chronyc_ sources | grep ',ZR80,'; }

chrony_start() {
  chronyd -x -d -f "$work/chrony.conf" >>"$work/chronyd.log" 2>&1 &
  chrony_pid=$!
  local i
  for i in $(seq 100); do [ -S "$chrony_sock" ] && chronyc_ tracking >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "chronyd did not come up"
}

chrony_stop() {
  [ -n "$chrony_pid" ] || return 0
  kill -TERM "$chrony_pid" 2>/dev/null || true
  wait "$chrony_pid" 2>/dev/null || true
  chrony_pid=
}

# chronyd's time is one an NTP client takes: its root distance well under a client's
# 3 s. Just after a first selection on a loaded machine it can be seconds, and grow
# until the next update.
chrony_serves() { chronyc_ tracking | awk -F, '{ exit !($11 / 2 + $12 < 1) }'; }

# What an NTP client on the loopback sees: chronyd -Q only prints, never sets.
# Prints the PC's offset, positive when it is slow.
ntp_client_offset() {
  local rc=0
  timeout 30 chronyd -Q -x "server 127.0.0.1 port $chrony_port iburst maxsamples 1" \
    >"$work/ntp-client.log" 2>&1 || rc=$?
  echo "(status $rc)" >>"$work/ntp-client.log"
  { echo "server: $(chronyc_ serverstats)"; echo "tracking: $(chronyc_ tracking)"; chronyc_ sources; } >>"$work/ntp-client.log" 2>&1
  ((rc == 0)) || return 1
  sed -n 's/.*System clock wrong by \(-\{0,1\}[0-9.]*\) seconds.*/\1/p' "$work/ntp-client.log" | grep .
}

# On exit: the program started as $pid (if any) and chronyd ended, $work removed.
chrony_cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  chrony_stop
  [ -n "${pid:-}" ] && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
