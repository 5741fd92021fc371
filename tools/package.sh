#!/usr/bin/env bash
# Builds zr806's Debian package from the tree (debian/, with debhelper) and runs
# lintian on it. With --check it then installs the package in a throwaway chroot
# of this machine's Debian release (mmdebstrap, from the same package sources as
# apt here), checks that the programs run and that nothing was enabled or
# started, installs it again over itself, purges it, and checks that nothing of
# it is left. Never on this machine itself; and nothing it starts can set the
# clock (tools/no-sys-time).
#
# Usage: tools/package.sh [--check] [--incremental] [OUT_DIR]    (default: build-deb/)
#   --incremental  keeps the last build's objects in OUT_DIR (the test suite's way)
# The package and lintian's report (lintian.txt) go to OUT_DIR.
set -euo pipefail
[ -n "${ZR806_NO_SYS_TIME:-}" ] || ZR806_NO_SYS_TIME=1 exec "$(dirname "$0")/no-sys-time" bash "$0" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
check= incremental=
while [[ ${1:-} == --* ]]; do
  case $1 in
    --check) check=1 ;;
    --incremental) incremental=1 ;;
    *) echo "usage: $0 [--check] [--incremental] [OUT_DIR]" >&2; exit 2 ;;
  esac
  shift
done
out=$(mkdir -p "${1:-$root/build-deb}" && cd "${1:-$root/build-deb}" && pwd)
"$root/tools/deps.sh" "$([[ -n $check ]] && echo package || echo test)" >&2

# The tree as it stands (committed or not, less what git ignores), copied with
# its times so that an incremental build rebuilds only what changed.
rm -rf "$out/src.new"
mkdir "$out/src.new"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z -co --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$out/src.new"
else
  (cd "$root" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$out/src.new"
fi
if [[ -n $incremental ]]; then
  for objects in "$out"/src/obj-*; do [[ -d $objects ]] && mv "$objects" "$out/src.new/"; done
fi
rm -rf "$out/src" "$out"/zr806_* "$out"/zr806-dbgsym_*
mv "$out/src.new" "$out/src"

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs" \
  dpkg-buildpackage -b -uc -us ${incremental:+-nc}) >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log" >&2; echo "the package did not build: $out/build.log" >&2; exit 1; }
deb=$(ls "$out"/zr806_*.deb)
changes=$(ls "$out"/zr806_*.changes)
echo "built $deb"

# lintian warns that it runs as root, which this script is.
lintian -I --pedantic "$changes" 2>&1 | grep -v "^running with root privileges" >"$out/lintian.txt" || true
if [[ -s $out/lintian.txt ]]; then
  echo "lintian says:"
  cat "$out/lintian.txt"
else
  echo "lintian: clean"
fi
[[ -n $check ]] || exit 0

# The release and the package sources this machine's apt uses.
. /etc/os-release
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -s $f ]] && grep -qv '^[[:space:]]*\(#\|$\)' "$f" && sources+=("$f")
done
((${#sources[@]})) || { echo "no apt sources on this machine to make the chroot from" >&2; exit 1; }

script=$(mktemp)
trap 'rm -f "$script"' EXIT
cat >"$script" <<'CHECK'
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
# No service may start in here: it would be this machine's.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
export DEBIAN_FRONTEND=noninteractive
works() {
  [ "$(zr806 --version)" = "zr806 2.00" ] || fail "zr806 --version"
  [ "$(zr806-access --version)" = "zr806-access 2.00" ] || fail "zr806-access --version"
  # Headless on the simulated board: it runs, and says it never sets the clock.
  # Its settings are a user's, none of the package's.
  HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home timeout -s INT 3 zr806 >/tmp/run.out 2>&1 </dev/null || true
  grep -q 'runs on the simulated board, never sets the clock' /tmp/run.out ||
    fail "the headless program: $(cat /tmp/run.out)"
  getent group zr806 >/dev/null || fail "no group zr806"
  for unit in zr806-access.socket zr806-access.service zr806.service; do
    [ -f "/lib/systemd/system/$unit" ] || fail "no $unit"
    state=$(systemctl is-enabled "$unit" 2>/dev/null || true)
    [ "$state" = disabled ] || [ "$state" = indirect ] || fail "$unit is $state"
  done
  [ -z "$(find /etc/systemd/system -name 'zr806*' 2>/dev/null)" ] || fail "a unit of zr806 was enabled"
  man -w zr806-board.conf >/dev/null || fail "no manual page zr806-board.conf(5)"
}
echo "== install"
apt-get install -y -q --no-install-recommends /tmp/pkg/zr806.deb >/tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; fail "apt-get install"; }
works
echo "== install again, over itself"
dpkg -i /tmp/pkg/zr806.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg -i over itself"; }
works
echo "== purge"
apt-get purge -y -q zr806 >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get purge"; }
dpkg-query -W -f='${Status}' zr806 2>/dev/null | grep -q 'installed' && fail "zr806 is still installed"
left=$(find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp \) -prune -o -name '*zr806*' -print)
[ -z "$left" ] || fail "left after purge: $left"
echo "PASS: installed, installed over itself and purged in a chroot"
CHECK
mkdir -p "$out/chroot-pkg"
cp "$deb" "$out/chroot-pkg/zr806.deb"
echo "checking in a throwaway $VERSION_CODENAME chroot (mmdebstrap)"
# A snapshot's Release files may be past their date, as on this machine.
mmdebstrap --variant=apt --include=systemd,man-db --mode=root \
  --aptopt='Acquire::Check-Valid-Until "false"' \
  --customize-hook="mkdir -p \"\$1/tmp/pkg\"" \
  --customize-hook="copy-in $out/chroot-pkg/zr806.deb /tmp/pkg" \
  --customize-hook="copy-in $script /tmp" \
  --customize-hook="chroot \"\$1\" sh /tmp/$(basename "$script")" \
  "$VERSION_CODENAME" /dev/null "${sources[@]}" >"$out/chroot.log" 2>&1 ||
  { tail -n 40 "$out/chroot.log" >&2; echo "the chroot check failed: $out/chroot.log" >&2; exit 1; }
grep -E '^(==|PASS)' "$out/chroot.log"
