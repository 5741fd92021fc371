# Sourced after xsession.bash by the tests of an installed tree: the program and
# the service there answer --version, and the program, run from there on the
# simulated board beside trayer, shows its panel and docks its icon, its front
# end loaded from the installed library folder.
#
#   check_installed_program ROOT     # ROOT/bin/zr806 (ROOT: a prefix, e.g. .../usr)

check_installed_program() {
  local root=$1 pid win
  [[ $("$root/bin/zr806" --version) == "zr806 2.00" ]] || fail "$root/bin/zr806 --version"
  [[ $("$root/bin/zr806-access" --version) == "zr806-access 2.00" ]] ||
    fail "$root/bin/zr806-access --version"
  # A front end beside the program would be taken first: none is installed there.
  [[ ! -e $root/bin/zr806-desktop.so ]] || fail "a front end is installed beside the program"
  [[ -n ${DISPLAY:-} ]] || start_x_session
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >"$SCRATCH/trayer.log" 2>&1 &
  track_pid $!
  wait_for xdotool search --class trayer || fail "trayer did not start"
  printf 'board = simulated\n' >"$SCRATCH/board.conf"
  ZR806_BOARD_CONF="$SCRATCH/board.conf" "$root/bin/zr806" >"$SCRATCH/run.log" 2>&1 &
  pid=$!
  track_pid "$pid"
  wait_for xdotool search --all --pid "$pid" --name '^ZR806 Time Sync 32$' ||
    fail "the installed program shows no panel window"
  win=$(xdotool search --all --pid "$pid" --name '^ZR806 Time Sync 32$' | head -1)
  wait_for find_tray_icon "$pid" "$win" || fail "the installed program's icon is not in the tray"
}
