#!/usr/bin/env bash
# The layers, checked over the includes and the build's source lists:
#  1. board/, clock/, settings/ and tray/ include nothing of panel/ but panel/state/;
#     panel/state/ includes nothing of the core above it.
#  2. the core (text/, panel/, board/, clock/, settings/, tray/) and the interfaces
#     (platform/*.h) include nothing from a folder under platform/;
#  3. no backend (platform/console, linux, sim, qt) includes another backend or the
#     wiring; the timers include no backend either;
#  4. under platform/ only platform/wiring/ includes the core's folders;
#  5. the build names its sources: no file(GLOB), the core library's list holds
#     nothing from src/platform/*/, and every source file under src/ is listed.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
failed=0
fail() {
  echo "layering: $*"
  failed=1
}
# includes FOLDER: "file:line:#include "path"" for every quoted include below it.
includes() { grep -rnE '^\s*#\s*include\s+"' "$1" --include='*.h' --include='*.cpp' 2>/dev/null; }
target() { sed -E 's/.*#\s*include\s+"([^"]+)".*/\1/'; }

core='text|panel|board|clock|settings|tray'
backends='console linux sim qt service'

# 1
for sub in board clock settings tray; do
  while IFS= read -r hit; do
    [[ $(target <<<"$hit") == panel/state/* ]] || fail "$hit: a subsystem includes panel/ above panel/state/"
  done < <(includes "src/$sub" | grep -E '"panel/')
done
while IFS= read -r hit; do
  [[ $(target <<<"$hit") == panel/state/* ]] || fail "$hit: the ground floor includes the core above it"
done < <(includes src/panel/state | grep -E "\"($core)/")

# 2
for sub in text panel board clock settings tray; do
  while IFS= read -r hit; do fail "$hit: the core includes a backend"; done < <(
    includes "src/$sub" | grep -E '"platform/[^"/]+/')
done
while IFS= read -r hit; do fail "$hit: an interface includes something above it"; done < <(
  grep -nE '^\s*#\s*include\s+"' src/platform/*.h src/platform/*.cpp 2>/dev/null |
    grep -E "\"(platform/[^\"/]+/|($core)/)")

# 3
for b in $backends timers; do
  while IFS= read -r hit; do
    t=$(target <<<"$hit")
    sub=${t#platform/}
    sub=${sub%%/*}
    [[ $sub == "$b" || ($sub == timers && $b != timers) ]] ||
      fail "$hit: platform/$b includes platform/$sub"
  done < <(includes "src/platform/$b" | grep -E '"platform/[^"/]+/')
done

# 4
while IFS= read -r hit; do
  [[ ${hit%%:*} == src/platform/wiring/* ]] || fail "$hit: only platform/wiring/ may include the core"
done < <(includes src/platform | grep -E "\"($core)/")

# 5
cmake_files=$(find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*'; ls cmake/*.cmake 2>/dev/null)
grep -n 'file(GLOB' CMakeLists.txt cmake/*.cmake 2>/dev/null | while IFS= read -r hit; do
  echo "layering: $hit: the build globs its sources"
done | grep . && failed=1
core_list=$(sed -n '/^add_library(zr806_core /,/)/p' CMakeLists.txt | grep -oE 'src/[^ )]+')
[[ -n $core_list ]] || fail "CMakeLists.txt: no source list for zr806_core"
for f in $core_list; do
  [[ $f != src/platform/*/* ]] || fail "CMakeLists.txt: the core library lists $f"
  [[ -f $f ]] || fail "CMakeLists.txt: the core library lists $f, which does not exist"
done
while IFS= read -r f; do
  # shellcheck disable=SC2086
  grep -qF "$f" $cmake_files || fail "$f is in no source list of the build"
done < <(find src -name '*.cpp' -o -name '*.qrc' | sort)

exit "$failed"
