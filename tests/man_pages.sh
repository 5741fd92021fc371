#!/usr/bin/env bash
# The manual pages: the board file's page has an entry for every setting the
# reader knows and every board kind, and each page builds with scdoc and reads
# in man without a warning.
#
# Usage: man_pages.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
page=$src/man/zr806-board.conf.5.scd

# The reader's own list of settings: the names it does not refuse as unknown.
known=$(sed -n '/std::vector<Setting> settings = {/,/^  };/p' "$src/src/app/board_config.cpp" |
  grep -oE '^ *\{"[a-z_]+",' | sed 's/.*"\(.*\)".*/\1/' | sort -u)
[[ -n $known ]] || fail "no list of known settings in board_config.cpp"
for key in $known; do
  grep -q "^\*$key =\*" "$page" || fail "zr806-board.conf(5) has no entry for $key"
done
kinds=$(cat "$src"/src/app/*_kinds.cpp | grep -o 'BoardKind{"[a-z]*"' | sed 's/.*"\(.*\)"/\1/' | sort -u)
for kind in $kinds; do
  grep -q "^\*board =\*.*\*$kind\*" "$page" || fail "zr806-board.conf(5) does not name board = $kind"
done

command -v scdoc >/dev/null || { echo "SKIP: no scdoc (tools/deps.sh installs it)"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for scd in "$src"/man/*.scd; do
  name=$(basename "$scd" .scd)
  scdoc <"$scd" >"$out/$name" 2>"$out/err" || fail "$name: scdoc: $(cat "$out/err")"
  if command -v man >/dev/null; then
    MANWIDTH=80 man --warnings -l "$out/$name" >"$out/text" 2>"$out/err" || fail "$name: man failed"
    [[ ! -s $out/err ]] || fail "$name: $(cat "$out/err")"
    grep -q '^NAME' "$out/text" || fail "$name has no NAME"
  fi
done
echo PASS
