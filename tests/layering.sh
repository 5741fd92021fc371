#!/usr/bin/env bash
# The floors of src/, checked over the includes and the build's source lists.
# This is the one statement of the rules; the design notes point here.
#
#  floor 0  platform/            interfaces only
#  floor 1  text/ cli/ state/    the ground floor: conversions, the command line,
#           protocol/ posix/     the panel's plain state and shared constants, the
#           backends/timers/     service's wire format, a Unix socket's address and how
#                                to name a process, timers with form semantics
#  floor 2  backends/<kind>/     one folder per kind (console linux sim qt service)
#           board/ clock/        the subsystems over the state
#           settings/ tray/
#  floor 3  panel/ access/       the panel that wires the subsystems; the service's server
#  floor 4  app/                 the programs' entry points and the composition root
#
# A folder includes its own files and the folders its row names below, nothing else:
# so nothing includes app/, only app/ includes panel/ or access/, and no backend
# includes the core or another backend but timers/. The build names its sources:
# no file(GLOB), the core library lists nothing from backends/ or app/, and every
# source file under src/ is in some list.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
failed=0
fail() {
  echo "layering: $*"
  failed=1
}

# What each folder may include besides itself.
declare -A may=(
  [platform]=""
  [text]="platform"
  [cli]=""
  [posix]="text"
  [state]="platform text"
  [protocol]="platform text"
  [backends/timers]="platform"
  [backends/console]="platform text backends/timers"
  [backends/linux]="platform text posix backends/timers"
  [backends/sim]="platform text backends/timers"
  [backends/qt]="platform text posix backends/timers"
  [backends/service]="platform text protocol posix backends/timers"
  [board]="platform text state"
  [clock]="platform text state"
  [settings]="platform text state"
  [tray]="platform text state"
  [panel]="platform text state board clock settings tray"
  [access]="platform text state protocol posix board clock"
  [app]="*"
)

# folder_of PATH: the key of "may" that PATH (relative to src/) lies in.
folder_of() {
  case $1 in
  backends/*) local rest=${1#backends/}; echo "backends/${rest%%/*}" ;;
  */*) echo "${1%%/*}" ;;
  *) echo "" ;;
  esac
}

while IFS= read -r f; do
  rel=${f#src/}
  from=$(folder_of "$rel")
  if [[ -z $from || -z ${may[$from]+set} ]]; then
    fail "$f: a source file in no known floor"
    continue
  fi
  allowed=${may[$from]}
  [[ $allowed == "*" ]] && continue
  while IFS=: read -r line inc; do
    to=$(folder_of "$inc")
    [[ -z $to || $to == "$from" ]] && continue
    [[ " $allowed " == *" $to "* ]] || fail "$f:$line: $from/ includes $inc ($to/ is not below it)"
  done < <(grep -nE '^\s*#\s*include\s+"' "$f" | sed -E 's/^([0-9]+):.*#\s*include\s+"([^"]+)".*/\1:\2/')
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

cmake_files=$(find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*'; ls cmake/*.cmake 2>/dev/null)
grep -n 'file(GLOB' CMakeLists.txt cmake/*.cmake 2>/dev/null | while IFS= read -r hit; do
  echo "layering: $hit: the build globs its sources"
done | grep . && failed=1
core_list=$(sed -n '/^add_library(zr806_core /,/)/p' CMakeLists.txt | grep -oE 'src/[^ )]+')
[[ -n $core_list ]] || fail "CMakeLists.txt: no source list for zr806_core"
for f in $core_list; do
  [[ $f != src/backends/* && $f != src/app/* ]] || fail "CMakeLists.txt: the core library lists $f"
  [[ -f $f ]] || fail "CMakeLists.txt: the core library lists $f, which does not exist"
done
while IFS= read -r f; do
  # shellcheck disable=SC2086
  grep -qF "$f" $cmake_files || fail "$f is in no source list of the build"
done < <(find src -name '*.cpp' -o -name '*.qrc' | sort)

exit "$failed"
