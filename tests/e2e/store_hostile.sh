#!/usr/bin/env bash
# The program, headless on the simulated board, started on odd settings files: a
# FIFO, a device, a huge file, ones with a line it cannot read, a read-only one,
# symbolic links (its own and another user's), another user's file, a hand-edited
# one with comments, one in the forms QSettings reads, a folder another program
# holds the lock of.
# Each run must set the clock (dry run) on the second frame, stop on SIGTERM, tell
# one clear message per cause and nothing else, and leave every byte that is not
# one of its two values as it was.
#
# Usage: store_hostile.sh path/to/zr806
set -euo pipefail
bin=$(readlink -f "$1")
scratch=$(mktemp -d /tmp/zr806-store.XXXXXX)
chmod 755 "$scratch"  # the runs as another user go through it
user=54321            # numeric ids no one on this machine has
other=54322
pid=
holder=
cleanup() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  fi
  if [ -n "$pid" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
printf 'board = simulated\nstart = 10:00:00\n' >"$scratch/board.conf"
chmod 644 "$scratch/board.conf"
root=$([ "$(id -u)" -eq 0 ] && echo yes || echo no)

fail() {
  echo "FAIL ($name): $1" >&2
  echo "--- stdout:" >&2
  cat "$dir/out" >&2 || true
  echo "--- stderr:" >&2
  cat "$dir/err" >&2 || true
  exit 1
}

# Waits up to $2 tenths of a second for the command in $1 to succeed.
wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

# run NAME [--as UID] MESSAGE...: runs the program on $scratch/NAME/zr806/zr806.ini
# and checks that it tells exactly the given messages (each a fixed text that one
# stderr line contains).
run() {
  name=$1
  shift
  local as=()
  if [ "${1:-}" = --as ]; then
    as=(setpriv --reuid="$2" --regid="$2" --clear-groups --)
    shift 2
  fi
  dir=$scratch/$name
  # A run before in the same folder left its output: not to be taken for this one's.
  rm -f "$dir/out" "$dir/err"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$dir" ZR806_BOARD_CONF="$scratch/board.conf" \
    "${as[@]}" "$bin" >"$dir/out" 2>"$dir/err" &
  pid=$!
  # The board counts from its creation, so a slow start may miss its first second.
  wait_for "grep -qs 'dry run: would set the time of day to 10:00:' '$dir/out'" 300 ||
    fail "no set within 30 s (a hang?)"
  local hwm
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  [ "$hwm" -lt 200000 ] || fail "peak memory ${hwm} kB"
  kill -TERM "$pid"
  wait_for "! kill -0 $pid 2>/dev/null || [ \"\$(awk '/^State:/ { print \$2 }' /proc/$pid/status)\" = Z ]" 200 ||
    fail "still running 20 s after SIGTERM"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"

  grep -v -e 'running without a window' -e 'runs on the simulated board' "$dir/err" >"$dir/told" || true
  local message count
  for message in "$@"; do
    count=$(grep -cF -- "$message" "$dir/told" || true)
    [ "$count" -eq 1 ] || fail "told $count times, not once: $message"
  done
  [ "$(wc -l <"$dir/told")" -eq $# ] || fail "told more than the $# messages expected"
}

# make NAME: the folder for NAME's file; prints the file's path
make_dir() {
  mkdir -p "$scratch/$1/zr806"
  echo "$scratch/$1/zr806/zr806.ini"
}
same() { cmp -s "$1" "$2" || fail "the file was changed: $(od -c "$2" | head -5)"; }
unusable='; using the defaults and leaving it as it is until it is mended or removed.'
stays='; the values set stay in effect until the program ends.'

# --- Not regular files: the defaults, one message, untouched.
f=$(make_dir fifo)
mkfifo "$f"
run fifo "zr806.ini: it is a FIFO, not a regular file$unusable"
[ -p "$f" ] || fail "the FIFO is gone"

f=$(make_dir dev-zero)
ln -s /dev/zero "$f"
if [ "$root" = yes ]; then
  run dev-zero "zr806.ini (a symbolic link to /dev/zero): it is a device, not a regular file$unusable"
else
  run dev-zero "is a symbolic link to /dev/zero, which belongs to another user (uid 0)$unusable"
fi
[ -L "$f" ] || fail "the link is gone"

f=$(make_dir huge)
printf '[Startup]\nUpdatePeriod=5\n' >"$f"
truncate -s 100M "$f"
cp --sparse=always "$f" "$scratch/huge/before"
run huge "zr806.ini: it is too big for a settings file (more than 1048576 bytes)$unusable"
same "$scratch/huge/before" "$f"

# --- A line it cannot read: the rest is read, one message for the line, untouched.
f=$(make_dir cut-short)
printf '[Startup]\nUpdatePeriod=0\nOff' >"$f"
cp "$f" "$scratch/cut-short/before"
run cut-short 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1; the update period is 1.' \
  'zr806.ini has a line it cannot read (line 3: expected "key=value", a [section] or a comment), so it is left as it is'"$stays"
same "$scratch/cut-short/before" "$f"

for corrupt in 'garbage|\x00\xff\x01[[[\n=\x7f\n|line 1: a NUL byte' \
  'unclosed-section|[Startup\nUpdatePeriod=5\n|line 1: a section name must end with'; do
  IFS='|' read -r case bytes told <<<"$corrupt"
  f=$(make_dir "$case")
  printf "$bytes" >"$f"
  cp "$f" "$scratch/$case/before"
  run "$case" "zr806.ini has a line it cannot read ($told"
  same "$scratch/$case/before" "$f"
done

# --- A read-only file: read, never written; told once when a value would change.
f=$(make_dir read-only)
printf '[Startup]\nUpdatePeriod=0\nOffset=0\n' >"$f"
chmod 444 "$f"
cp -p "$f" "$scratch/read-only/before"
run read-only 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1; the update period is 1.' \
  "the settings file $f is read-only, so it is left as it is; the values set stay in effect"
same "$scratch/read-only/before" "$f"
[ "$(stat -c %a "$f")" = 444 ] || fail "mode now $(stat -c %a "$f")"

f=$(make_dir read-only-unchanged)
printf '[Startup]\nUpdatePeriod=60\nOffset=0\n' >"$f"
chmod 444 "$f"
cp "$f" "$scratch/read-only-unchanged/before"
run read-only-unchanged
same "$scratch/read-only-unchanged/before" "$f"

# --- Hand-edited: comments, CRLF, other sections, values QSettings used to rewrite.
f=$(make_dir hand-edited)
printf '; zr806, set by hand\r\n[Other]\r\npath=C:\\dir\\x\r\nkey with space=a%%20b, "c"\r\n\r\n# the panel'"'"'s two\r\n[Startup] ; main\r\nUpdatePeriod = 60s\r\nOffset=300\r\n; end\r\n' >"$f"
printf '; zr806, set by hand\r\n[Other]\r\npath=C:\\dir\\x\r\nkey with space=a%%20b, "c"\r\n\r\n# the panel'"'"'s two\r\n[Startup] ; main\r\nUpdatePeriod = 1\r\nOffset=0\r\n; end\r\n' >"$scratch/hand-edited/expected"
run hand-edited 'the stored UpdatePeriod "60s" in '"$f"' is not a number; the update period is 1.' \
  'the stored Offset "300" in '"$f"' is out of range (-250 to 250); the offset is 0.'
same "$scratch/hand-edited/expected" "$f"
[ "$(ls -A "$(dirname "$f")")" = zr806.ini ] || fail "left behind: $(ls -A "$(dirname "$f")")"

# --- Written as QSettings reads it: an escaped section and key, escapes, a line
# continued; the values read as 30 and 10, so nothing is told or written.
f=$(make_dir qt-forms)
printf '[Start%%75p] # timing\r\nUpdate%%50eriod = "\\x33\\x30"\r\nOffset=1\\\r\n0\r\n' >"$f"
cp "$f" "$scratch/qt-forms/before"
run qt-forms
same "$scratch/qt-forms/before" "$f"
grep -q 'dry run: would set the time of day to 10:00:' "$scratch/qt-forms/out" || fail "no set"

# --- A folder whose lock another program holds (flock zr806 sleep): the run is not
# held up; the start-up's saves wait, and at the end their loss is told. The next
# run, with the lock let go, stores them.
f=$(make_dir locked)
printf '[Startup]\nUpdatePeriod=0\n' >"$f"
cp "$f" "$scratch/locked/before"
(
  exec 9<"$scratch/locked/zr806"
  flock 9
  exec sleep 600
) &
holder=$!
name=locked dir=$scratch/locked
wait_for "! flock -n '$scratch/locked/zr806' true" 100 || fail "the lock was not taken"
lost="is lost (cannot write $f: another program holds the lock on its folder)."
run locked 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1; the update period is 1.' \
  "another program holds the lock on the folder of $f; the settings are stored once it lets go." \
  "the UpdatePeriod set last, \"1\", $lost" "the Offset set last, \"0\", $lost"
same "$scratch/locked/before" "$f"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
run locked 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1; the update period is 1.'
printf '[Startup]\nUpdatePeriod=1\nOffset=0\n' >"$scratch/locked/expected"
same "$scratch/locked/expected" "$f"

# --- Symbolic links: the process's own link to its own file is followed and written.
f=$(make_dir own-link)
mkdir "$scratch/own-link/dotfiles"
printf '# mine\n[Startup]\nUpdatePeriod=0\n' >"$scratch/own-link/dotfiles/zr806.ini"
ln -s ../dotfiles/zr806.ini "$f"
run own-link 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1'
[ -L "$f" ] || fail "the link was replaced by a file"
printf '# mine\n[Startup]\nUpdatePeriod=1\nOffset=0\n' >"$scratch/own-link/expected"
same "$scratch/own-link/expected" "$scratch/own-link/dotfiles/zr806.ini"

if [ "$root" = yes ]; then
  # Another user's link: not followed, so neither read nor written.
  f=$(make_dir their-link)
  printf '[Startup]\nUpdatePeriod=0\n' >"$scratch/their-link/target.ini"
  cp "$scratch/their-link/target.ini" "$scratch/their-link/before"
  ln -s ../target.ini "$f"
  chown -h "$user" "$f"
  run their-link "zr806.ini is a symbolic link that belongs to another user (uid $user)$unusable"
  same "$scratch/their-link/before" "$scratch/their-link/target.ini"
  [ -L "$f" ] || fail "the link was replaced by a file"

  # A user's link for the settings folder, to a folder of root's: root is not led
  # into it; a link of root's own there is followed.
  mkdir -p "$scratch/their-folder/roots"
  printf '[Startup]\nUpdatePeriod=0\n' >"$scratch/their-folder/roots/zr806.ini"
  cp "$scratch/their-folder/roots/zr806.ini" "$scratch/their-folder/before"
  ln -s roots "$scratch/their-folder/zr806"
  chown -h "$user" "$scratch/their-folder/zr806"
  f=$scratch/their-folder/zr806/zr806.ini
  run their-folder "zr806.ini is reached through the symbolic link $scratch/their-folder/zr806, which belongs to another user (uid $user)$unusable"
  same "$scratch/their-folder/before" "$scratch/their-folder/roots/zr806.ini"
  chown -h 0 "$scratch/their-folder/zr806"
  run their-folder 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1; the update period is 1.'
  printf '[Startup]\nUpdatePeriod=1\nOffset=0\n' >"$scratch/their-folder/expected"
  same "$scratch/their-folder/expected" "$scratch/their-folder/roots/zr806.ini"

  # Root over a user's file: the user's values are read, the file stays theirs...
  f=$(make_dir users-file)
  printf '; mine\n[Startup]\nUpdatePeriod=0\n' >"$f"
  chmod 640 "$f"
  chown -R "$user:$user" "$scratch/users-file"
  cp -p "$f" "$scratch/users-file/before"
  run users-file 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1' \
    "the settings file $f belongs to another user (uid $user), and this program runs as uid 0"
  same "$scratch/users-file/before" "$f"
  [ "$(stat -c %u:%g:%a "$f")" = "$user:$user:640" ] || fail "now $(stat -c %u:%g:%a "$f")"

  # ...so that the user's own next run stores as ever, and the file is still theirs.
  chown "$user" "$scratch/users-file"
  run users-file --as "$user" 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1'
  printf '; mine\n[Startup]\nUpdatePeriod=1\nOffset=0\n' >"$scratch/users-file/expected"
  same "$scratch/users-file/expected" "$f"
  [ "$(stat -c %u:%g:%a "$f")" = "$user:$user:640" ] || fail "now $(stat -c %u:%g:%a "$f")"

  # A user over another user's readable file, in a folder of theirs: read, not written.
  printf '; mine\n[Startup]\nUpdatePeriod=0\n' >"$f"
  chown "$other" "$f"
  cp -p "$f" "$scratch/users-file/before"
  run users-file --as "$user" 'the stored UpdatePeriod "0" in '"$f"' is 0, which means 1' \
    "the settings file $f belongs to another user (uid $other), and this program runs as uid $user"
  same "$scratch/users-file/before" "$f"

  # A device node of the user's own.
  f=$(make_dir device)
  mknod "$f" c 1 5
  run device "zr806.ini: it is a device, not a regular file$unusable"
  [ -c "$f" ] || fail "the device is gone"
fi
echo "ok: every odd settings file told once and left as it was"
