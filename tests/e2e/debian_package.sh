#!/usr/bin/env bash
# The Debian package, built from the tree by tools/package.sh (incrementally, in
# the test build's package/): lintian finds nothing but the tags known and
# explained below; the package holds every file `cmake --install` of its own
# build puts in place and the ones the forms need, with the autostart entry as
# a conffile; its maintainer scripts start no service and enable none that the
# administrator had not; and the programs, unpacked from it, run and dock the
# tray icon. Installing, upgrading and purging it are tools/package.sh --check's
# (in a chroot), never this machine's.
#
# Usage: debian_package.sh path/to/zr806 (of the test build)
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$here/../..
out=$(dirname "$(readlink -f "$1")")/package
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (tools/deps.sh test installs it)"; exit 77; }
done
source "$here/xsession.bash"
source "$here/installed_program.bash"

CMAKE_BUILD_PARALLEL_LEVEL=4 "$root/tools/package.sh" --incremental "$out" >"$SCRATCH/package.log" 2>&1 ||
  fail "tools/package.sh did not build the package"
deb=$(ls "$out"/zr806_*_*.deb)

# What lintian may say, each for a reason:
# - the units name no Documentation=: they are the access service's and the
#   headless program's own files, kept as they are.
# - spelling in the programs: the compiler merges string literals, so a word
#   shows cut where one text's tail is another's head ("defaul" of "using the
#   defaults"), and bytes of code read as words ("wtH"): lintian's guesses, which
#   change with every build of the code, so they are not overridden one by one.
known='^I: zr806: (systemd-service-file-missing-documentation-key \[lib/systemd/system/(zr806-access|zr806)\.service\]|spelling-error-in-binary [^ ]+ [^ ]+ \[usr/bin/zr806(-access)?\])$'
unknown=$(grep -vE "$known" "$out/lintian.txt" || true)
[[ -z $unknown ]] || fail "lintian: $unknown"

# Every file an install of the package's own build makes, and the package's docs.
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
objects=$(ls -d "$out"/src/obj-*)
DESTDIR=$SCRATCH/dest cmake --install "$objects" >"$SCRATCH/install.log" 2>&1 || fail "cmake --install of the package's build"
installed=$(cd "$SCRATCH/dest" && find . -type f | sed 's|^\./||' | sort)
# dh_compress compresses the manual pages and the README's copy.
missing=$(comm -23 <(sed -E 's|^(usr/share/man/.*)$|\1.gz|' <<<"$installed") <(echo "$contents"))
[[ -z $missing ]] || fail "not in the package: $missing"
for f in usr/bin/zr806 usr/bin/zr806-access usr/lib/x86_64-linux-gnu/zr806/zr806-desktop.so \
  usr/share/applications/zr806.desktop etc/xdg/autostart/zr806.desktop \
  lib/systemd/system/zr806-access.socket lib/systemd/system/zr806-access.service \
  lib/systemd/system/zr806.service usr/lib/sysusers.d/zr806.conf \
  usr/share/man/man1/zr806.1.gz usr/share/man/man8/zr806-access.8.gz \
  usr/share/man/man5/zr806-board.conf.5.gz usr/share/doc/zr806/README.md.gz \
  usr/share/doc/zr806/access.conf.example usr/share/doc/zr806/copyright \
  usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48}/apps/zr806.png; do
  grep -qx "$f" <<<"$contents" || fail "the package lacks $f"
done
# A udev rule in the tree goes in the package too (install.cmake names it).
for rule in "$root"/assets/*.rules; do
  [[ -e $rule ]] || continue
  grep -qx "lib/udev/rules.d/$(basename "$rule")" <<<"$contents" || fail "the package lacks $rule"
done
grep -q '^ExecStart=/usr/bin/zr806 ' <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./lib/systemd/system/zr806.service) ||
  fail "the headless unit does not start /usr/bin/zr806"

dpkg-deb -e "$deb" "$SCRATCH/control"
grep -qx /etc/xdg/autostart/zr806.desktop "$SCRATCH/control/conffiles" || fail "the autostart entry is no conffile"
for script in "$SCRATCH"/control/{preinst,postinst,prerm,postrm}; do
  [[ -f $script ]] || continue
  grep -nE 'deb-systemd-invoke +(start|restart|try-restart)|systemctl .*(start|enable)|invoke-rc\.d|hwclock|date -s|timedatectl' \
    "$script" && fail "$(basename "$script") starts a service or sets the clock"
  # Enabling only what was enabled before, on an upgrade.
  (($(grep -c 'deb-systemd-helper enable' "$script") == $(grep -c 'was-enabled' "$script"))) ||
    fail "$(basename "$script") enables a unit"
done
grep -q 'systemd-sysusers.*zr806.conf' "$SCRATCH/control/postinst" || fail "the postinst makes no group"

dpkg-deb -x "$deb" "$SCRATCH/root"
check_installed_program "$SCRATCH/root/usr"
echo "PASS"
