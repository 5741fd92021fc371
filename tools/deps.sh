#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages.
# Usage: tools/deps.sh run|test|bench|package (bench: what the tests need, and
# gnuplot; package: what tools/package.sh needs, the chroot check's mmdebstrap too)
set -euo pipefail
what=${1:-test}
pkgs=(cmake g++ pkg-config qt6-base-dev libxcb1-dev scdoc libseccomp-dev)
if [ "$what" = test ] || [ "$what" = bench ]; then
  pkgs+=(libgtest-dev libgmock-dev xvfb openbox trayer xdotool wmctrl x11-apps x11-utils imagemagick
    xclip desktop-file-utils gdb chrony python3-minimal
    weston qt6-wayland dbus-daemon systemd haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils)
fi
# ./test builds the Debian package and runs lintian on it.
if [ "$what" = test ] || [ "$what" = package ]; then
  pkgs+=(dpkg-dev debhelper lintian)
fi
[ "$what" = package ] && pkgs+=(mmdebstrap)
[ "$what" = bench ] && pkgs+=(gnuplot-nox)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "zr806: these Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "zr806: installing ${missing[*]}" >&2
# No package may start a daemon here (chrony would take the clock): where the
# image has no policy for that, one that refuses every start holds for the install.
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && own_policy=1
  trap '[ -n "$own_policy" ] && rm -f "$policy"' EXIT
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
