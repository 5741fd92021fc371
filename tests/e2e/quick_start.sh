#!/usr/bin/env bash
# The README's quick start for a real board on a desktop, run as written (the block
# between its quick-start:desktop markers) after a build as ./run makes it, in a
# private mount namespace whose /etc and /run are overlays and whose /usr/local is
# empty, so that nothing of this machine changes: sudo is the test itself (root);
# systemctl starts the service as the installed units say, its socket made with
# their group and mode (systemd-socket-activate), ExecStartPre= with full rights,
# ExecStart= as the unit's user; udevadm checks that the rule is where udev reads
# it; and the board behind /dev/port is the simulated one, preloaded
# (tests/shim/port_standin), as is the clock_settime stand-in. Then a new login of
# the user the block put in group zr806: `id -nG` lists it, the autostart entry's
# program docks in a tray, its panel shows the board's time, served by the
# service, and `zr806 status` says it is healthy.
#
# Usage: quick_start.sh path/to/zr806 (of the test build)
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(cd "$here/../.." && pwd)
tests=$(dirname "$(readlink -f "$1")")
[[ $(id -u) -eq 0 ]] || { echo "SKIP: a private mount namespace and a user of its own need root"; exit 77; }
for tool in unshare systemd-sysusers useradd usermod setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
if [[ -z ${ZR806_QUICK_START_NS:-} ]]; then
  ZR806_QUICK_START_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$here/xsession.bash"
chmod 755 "$SCRATCH"

block=$(sed -n '/^<!-- quick-start:desktop -->$/,/^<!-- \/quick-start:desktop -->$/p' "$root/README.md" |
  sed '1,2d;$d' | sed '$d')
[[ -n $block ]] || fail "no quick-start:desktop block in the README"

build=$tests/as-run
CMAKE_BUILD_PARALLEL_LEVEL=4 "$root/tools/build.sh" "$build" >"$SCRATCH/build.log" 2>&1 ||
  fail "tools/build.sh did not build"

# The staged machine: writes to /etc and /run land in the scratch folder, /usr/local is empty.
for dir in etc run; do
  mkdir -p "$SCRATCH/ov-$dir/upper" "$SCRATCH/ov-$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$SCRATCH/ov-$dir/upper,workdir=$SCRATCH/ov-$dir/work" "/$dir"
done
mount -t tmpfs -o mode=755 zr806-quick-start /usr/local
mkdir -p /etc/xdg/autostart /etc/udev/rules.d
user=zr806-qs
home=$SCRATCH/home
useradd --no-create-home --home-dir "$home" --shell /bin/sh "$user"
mkdir -p "$home/run"
chmod 700 "$home/run"
chown -R "$user:" "$home"

# The commands the block takes from the machine, stood in.
cat >"$SCRATCH/stand-ins.bash" <<STANDINS
sudo() { "\$@"; }
systemctl() {
  case "\$*" in
    daemon-reload) ;;
    "enable --now zr806-access.socket")
      # As the units say: the socket made by root with its group and mode and
      # handed to the service, which runs ExecStartPre= with full rights and then
      # ExecStart= as its own user, with the ambient rights this test may give.
      local units=/usr/local/lib/systemd/system key
      local sock=\$units/zr806-access.socket svc=\$units/zr806-access.service
      [[ -f \$sock && -f \$svc ]] || return 1
      key() { sed -n "s/^\$1=//p" "\$2"; }
      local listen=\$(key ListenSequentialPacket "\$sock") user=\$(key User "\$svc")
      local pre=\$(key ExecStartPre "\$svc") start=\$(key ExecStart "\$svc")
      mkdir -p "\$(dirname "\$listen")"
      systemd-socket-activate --seqpacket --listen="\$listen" \
        --setenv=LD_PRELOAD="$tests/tests/libzr806_port_standin.so $tests/tests/libzr806_clock_shim.so" \
        sh -c "\${pre#+} && exec setpriv --reuid=\$user --regid=\$user --init-groups \
          --inh-caps=+sys_rawio --ambient-caps=+sys_rawio -- \$start" >"$SCRATCH/service.log" 2>&1 &
      echo \$! >"$SCRATCH/service.pid"
      local tries=100
      until [[ -S \$listen ]]; do ((--tries)) || return 1; sleep 0.1; done
      chgrp "\$(key SocketGroup "\$sock")" "\$listen"
      chmod "\$(key SocketMode "\$sock")" "\$listen" ;;
    *) echo "systemctl stand-in: \$*?" >&2; return 1 ;;
  esac
}
# No udev runs here, and there is no /dev/port: the rule must be where udev reads it.
udevadm() {
  case "\$*" in
    "control --reload") [[ -f /etc/udev/rules.d/60-zr806-access.rules ]] ;;
    "trigger --name-match=port") ;;
    *) echo "udevadm stand-in: \$*?" >&2; return 1 ;;
  esac
}
STANDINS
mkdir "$SCRATCH/tree"
ln -s "$build" "$SCRATCH/tree/build"
printf 'source %q\nset -x\n%s\n' "$SCRATCH/stand-ins.bash" "$block" >"$SCRATCH/block.bash"
(cd "$SCRATCH/tree" && USER=$user bash -euo pipefail "$SCRATCH/block.bash") >"$SCRATCH/block.log" 2>&1 ||
  fail "the quick-start block failed"
[[ -s $SCRATCH/service.pid ]] || fail "the block started no service"
track_pid "$(cat "$SCRATCH/service.pid")"
wait_for test -S /run/zr806/access.sock || fail "the service made no socket"

# A new login of the user.
login=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" XDG_RUNTIME_DIR="$home/run")
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --)
groups=$("${login[@]}" "${as_user[@]}" id -nG)
tr ' ' '\n' <<<"$groups" | grep -qx zr806 || fail "id -nG does not list zr806: $groups"

start_x_session
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  >"$SCRATCH/trayer.log" 2>&1 &
track_pid $!
wait_for xdotool search --class trayer || fail "trayer did not start"
entry=/etc/xdg/autostart/zr806.desktop
[[ -f $entry ]] || fail "no autostart entry at $entry"
"${login[@]}" DISPLAY="$DISPLAY" "${as_user[@]}" sh -c "exec $(sed -n 's/^Exec=//p' "$entry")" \
  >"$SCRATCH/desktop.log" 2>&1 &
pid=$!
track_pid "$pid"
title='ZR806 Time Sync 32'
wait_for xdotool search --all --pid "$pid" --name "^$title\$" || fail "no panel window"
panel=$(xdotool search --all --pid "$pid" --name "^$title\$" | head -1)
find_icon() { find_tray_icon "$pid" "$panel"; }
wait_for find_icon || fail "no tray icon"
xdotool mousemove --window "$(find_icon)" 8 8 click 1
wait_for mapped "$panel" || fail "the panel did not show"
# The time: yellow text in Timedis (128, 24, 113 x 21).
yellow() {
  xwd -silent -id "$panel" | convert xwd:- -crop 113x21+128+24 txt:- 2>/dev/null | grep -c '#FFFF00' || true
}
shows_time() { (($(yellow) > 20)); }
wait_for shows_time || fail "the panel shows no time"
# The README's check, as the user in the same session: healthy, exit status 0.
healthy() { "${login[@]}" DISPLAY="$DISPLAY" "${as_user[@]}" zr806 status >"$SCRATCH/status.out" 2>&1; }
wait_for healthy || fail "zr806 status: $(cat "$SCRATCH/status.out")"
kill -0 "$(cat "$SCRATCH/service.pid")" && [[ $(readlink "/proc/$(cat "$SCRATCH/service.pid")/exe") == /usr/local/bin/zr806-access ]] ||
  fail "the service is gone: $(cat "$SCRATCH/service.log")"
[[ $(stat -c %U "/proc/$(cat "$SCRATCH/service.pid")") == zr806-access ]] ||
  fail "the service does not run as its unit's user"
echo "PASS"
