#!/usr/bin/env bash
# A user's build: the packages the program needs (and no test ones), configured
# without the tests, and everything that `cmake --install` puts in place built.
# ./run builds this way into build/.
#
# Usage: tools/build.sh [BUILD_DIR]    (default: build; CMAKE_BUILD_PARALLEL_LEVEL
#                                       caps the jobs, else one per core)
set -euo pipefail
root=$(dirname "$(readlink -f "$0")")/..
build=${1:-$root/build}
"$root/tools/deps.sh" run
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR806_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
