#!/usr/bin/env bash
# A user's build and install: tools/build.sh configures and builds as ./run does
# (no tests, so no test package is looked for), `cmake --install` of that build
# into a staged prefix puts the whole program in place (install_staging.sh checks
# the tree), and the installed program runs: its version, and on a desktop its
# front end loaded from the installed library folder, its icon docked in a tray.
# The build stays in the test build's as-run/, so a later run is incremental.
#
# Usage: install_as_run.sh path/to/zr806 (of the test build)
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$here/../..
build=$(dirname "$(readlink -f "$1")")/as-run
source "$here/xsession.bash"
source "$here/installed_program.bash"

# Beside the rest of the suite: a share of the cores, as ctest gives it.
CMAKE_BUILD_PARALLEL_LEVEL=4 "$root/tools/build.sh" "$build" >"$SCRATCH/build.log" 2>&1 ||
  fail "tools/build.sh did not build"
grep -qx 'ZR806_TESTS:BOOL=OFF' "$build/CMakeCache.txt" || fail "the user's build has the tests on"
grep -qiE '^(GTest|GTEST|GMock|GMOCK)[A-Z_]*:' "$build/CMakeCache.txt" &&
  fail "the user's build looked for GoogleTest"

bash "$here/install_staging.sh" "$build/zr806" >"$SCRATCH/staging.log" 2>&1 ||
  fail "the install of the user's build"

stage=$SCRATCH/prefix
cmake --install "$build" --prefix "$stage" >"$SCRATCH/install.log" 2>&1 || fail "cmake --install"
check_installed_program "$stage"
echo "PASS"
