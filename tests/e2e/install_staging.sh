#!/usr/bin/env bash
# `cmake --install` of the build that made the given program, into a staging
# prefix and, as a package would, under DESTDIR with prefix /usr: the program, its
# icon in the hicolor theme at 16, 22, 24, 32 and 48 pixels, the menu entry and
# the autostart entry, both valid, with a plain comment and the program's version
# and description; the manual pages (when the build had scdoc); the access
# service with its socket and service units and the example unit of the headless
# program (verified by systemd-analyze where systemd is installed), and the
# sysusers entry for its group.
#
# Usage: install_staging.sh path/to/zr806 (at the top of its build directory)
set -euo pipefail
bin=$(readlink -f "$1")
build=$(dirname "$bin")
[[ -f $build/CMakeCache.txt ]] || { echo "FAIL: $build is not a build directory" >&2; exit 1; }
stage=$(mktemp -d /tmp/zr806-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
description=$(cache CMAKE_PROJECT_DESCRIPTION)
[[ $version == 2.00 ]] || fail "project version is \"$version\""
[[ $description == 'ZR-806 Windows clock interface for Win95/NT' ]] ||
  fail "project description is \"$description\""

# PNG signature, then IHDR's width and height as 32-bit big-endian numbers.
png_size() { od -An -tx1 -j16 -N8 "$1" | tr -d ' \n'; }
key() { sed -n "s/^$2=//p" "$1"; }

check_tree() {
  local root=$1 etc=$2 size png entry
  [[ -x $root/bin/zr806 ]] || fail "no program at $root/bin/zr806"
  cmp -s "$root/bin/zr806" "$bin" || fail "the installed program is not the one built"
  # The desktop front end, where the program looks for it when installed.
  compgen -G "$root/lib*/zr806/zr806-desktop.so" >/dev/null || compgen -G "$root/lib/*/zr806/zr806-desktop.so" >/dev/null ||
    fail "no desktop front end module under $root/lib"
  [[ -x $root/bin/zr806-access ]] || fail "no access service at $root/bin/zr806-access"
  for unit in zr806-access.socket zr806-access.service zr806.service; do
    [[ -f $root/lib/systemd/system/$unit ]] || fail "no $unit under $root/lib/systemd/system"
  done
  # The example unit names the program where the configured prefix puts it.
  grep -qE "^ExecStart=$(cache CMAKE_INSTALL_PREFIX)/bin/zr806 " "$root/lib/systemd/system/zr806.service" ||
    fail "the headless unit's ExecStart= is not the installed program"
  grep -qx 'g zr806 -' "$root/lib/sysusers.d/zr806.conf" || fail "no sysusers entry for group zr806"
  grep -q '^u zr806-access ' "$root/lib/sysusers.d/zr806.conf" || fail "no sysusers entry for the service's user"
  grep -q 'GROUP="zr806-access"' "$root/lib/udev/rules.d/60-zr806-access.rules" ||
    fail "no udev rule giving /dev/port to the service's group"
  for size in 16 22 24 32 48; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/zr806.png
    [[ -f $png ]] || fail "no icon at $png"
    [[ $(od -An -tx1 -N8 "$png" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$png is not a PNG"
    [[ $(png_size "$png") == "$(printf '%08x%08x' "$size" "$size")" ]] ||
      fail "$png is not $size x $size"
  done
  # The manual, where the build had scdoc to make it.
  if [[ $(cache ZR806_SCDOC) != *NOTFOUND && -n $(cache ZR806_SCDOC) ]]; then
    for page in man1/zr806.1 man8/zr806-access.8 man5/zr806-board.conf.5; do
      grep -q '^\.TH' "$root/share/man/$page" 2>/dev/null || fail "no manual page $root/share/man/$page"
    done
  fi
  for entry in "$root/share/applications/zr806.desktop" "$etc/xdg/autostart/zr806.desktop"; do
    [[ -f $entry ]] || fail "no entry at $entry"
    [[ $(key "$entry" Exec) == zr806 && -x $root/bin/$(key "$entry" Exec) ]] ||
      fail "$entry: Exec does not name the installed program"
    [[ $(key "$entry" Icon) == zr806 ]] || fail "$entry: Icon is not zr806"
    [[ $(key "$entry" X-ZR806-Description) == "$description" ]] ||
      fail "$entry: X-ZR806-Description is not the description"
    # The product's description names Windows: a Linux menu gets a plain comment.
    [[ $(key "$entry" Comment) == "Keep the PC's clock on the second of a ZR806 clock board" ]] ||
      fail "$entry: Comment is \"$(key "$entry" Comment)\""
    [[ $(key "$entry" X-ZR806-Version) == "$version" ]] || fail "$entry: no X-ZR806-Version=$version"
    [[ $(key "$entry" Categories) == 'Utility;' ]] || fail "$entry: Categories"
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$entry" || fail "$entry does not validate"
    fi
  done
}

cmake --install "$build" --prefix "$stage/prefix" >"$stage/install.log" 2>&1 ||
  { cat "$stage/install.log" >&2; fail "cmake --install --prefix failed"; }
check_tree "$stage/prefix" "$stage/prefix/etc"

DESTDIR="$stage/dest" cmake --install "$build" --prefix /usr >"$stage/install.log" 2>&1 ||
  { cat "$stage/install.log" >&2; fail "cmake --install with DESTDIR failed"; }
check_tree "$stage/dest/usr" "$stage/dest/usr/etc"
# Nothing outside DESTDIR.
[[ -z $(find "$stage/dest" -mindepth 1 -maxdepth 1 ! -name usr) ]] ||
  fail "DESTDIR holds more than usr/: $(ls "$stage/dest")"

# The units as systemd reads them; ExecStart= names the built service, which is
# what an install at the configured prefix would put there.
units=$stage/prefix/lib/systemd/system
service=$units/zr806-access.service
grep -qx 'CapabilityBoundingSet=CAP_SYS_RAWIO CAP_SYS_TIME' "$service" || fail "the service's bounding set"
for key in NoNewPrivileges=yes DevicePolicy=closed 'DeviceAllow=/dev/port rw' ProtectSystem=strict \
  PrivateNetwork=yes RestrictAddressFamilies=AF_UNIX RestrictSUIDSGID=yes ProtectProc=invisible \
  PrivateIPC=yes; do
  grep -qxF "$key" "$service" || fail "the service lacks $key"
done
grep -q '^Conflicts=' "$service" && fail "the access service conflicts with time daemons"
# Both units start their program with the levers on, and allow them.
src_units=$(dirname "$(readlink -f "$0")")/../../assets
for unit in "$service" "$src_units/zr806.service"; do
  grep -qE '^ExecStart=.* -P [1-9][0-9]? -m$' "$unit" || fail "$unit: ExecStart= without -P and -m"
  grep -qxE 'LimitRTPRIO=[1-9][0-9]?' "$unit" && grep -qx 'LimitMEMLOCK=infinity' "$unit" ||
    fail "$unit: no LimitRTPRIO= or LimitMEMLOCK="
  grep -qx 'RestrictRealtime=yes' "$unit" && fail "$unit: RestrictRealtime=yes refuses -P"
done
grep -qx 'ListenSequentialPacket=/run/zr806/access.sock' "$units/zr806-access.socket" &&
  grep -qx 'SocketGroup=zr806' "$units/zr806-access.socket" &&
  grep -qx 'SocketMode=0660' "$units/zr806-access.socket" || fail "the socket unit's address or rights"
if command -v systemd-analyze >/dev/null; then
  # Documentation= names manual pages: they are looked for in the staged install
  # where the build made them, not on this machine.
  man_check=(--man=no)
  if [[ -f $stage/prefix/share/man/man8/zr806-access.8 ]]; then
    man_check=()
    export MANPATH=$stage/prefix/share/man
  fi
  mkdir "$stage/verify"
  cp "$units/zr806-access.socket" "$stage/verify/"
  sed -e "s|^ExecStart=[^ ]*|ExecStart=$build/zr806-access|" \
    -e "s|^ExecStartPre=+[^ ]*|ExecStartPre=+$build/zr806-access|" "$service" >"$stage/verify/zr806-access.service"
  out=$(systemd-analyze verify "${man_check[@]}" "$stage/verify/zr806-access.socket" "$stage/verify/zr806-access.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
  [[ -z $out ]] || fail "systemd-analyze verify: $out"
  sed "s|^ExecStart=[^ ]*|ExecStart=$bin|" "$src_units/zr806.service" >"$stage/verify/zr806.service"
  out=$(systemd-analyze verify "${man_check[@]}" "$stage/verify/zr806.service" 2>&1) || fail "systemd-analyze verify: $out"
  [[ -z $out ]] || fail "systemd-analyze verify: $out"
else
  echo "note: no systemd-analyze, so the units were checked by key only"
fi

command -v desktop-file-validate >/dev/null ||
  echo "note: no desktop-file-validate, so the entries were checked by key only"
echo "PASS"
