# Sourced by the scripts that need a display: a private Xvfb and openbox on a free
# display, and a scratch directory, all ended on exit. Only the processes started
# here are ended, by their process ids.
#
#   source tests/e2e/xsession.bash
#   start_x_session        # sets DISPLAY, SCRATCH; exports a private HOME and XDG dirs
#   start_x_session --no-wm    # the same with no window manager
#   track_pid PID          # ends PID too when the script ends
#   wait_for CMD...        # retries CMD for up to 30 s
#   fail WHY               # says why, shows the scratch logs, exits 1 (a script may
#                          # define its own after sourcing this)
#   mapped / unmapped WIN, active_is WIN, ended PID

SCRATCH=$(mktemp -d /tmp/zr806-x.XXXXXX)
_x_pids=()

_end_x_session() {
  local status=$?
  local i
  for ((i = ${#_x_pids[@]} - 1; i >= 0; i--)); do
    kill "${_x_pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#_x_pids[@]} - 1; i >= 0; i--)); do
    wait "${_x_pids[i]}" 2>/dev/null || true
  done
  rm -rf "$SCRATCH"
  exit "$status"
}
trap _end_x_session EXIT
trap 'exit 130' INT TERM

track_pid() { _x_pids+=("$1"); }

wait_for() {
  local tries=300
  until "$@" >/dev/null 2>&1; do
    ((--tries > 0)) || return 1
    sleep 0.1
  done
}

_pid_alive() { kill -0 "$1" 2>/dev/null; }

fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
}
state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/.*Map State: //p'; }
mapped() { [[ $(state "$1") == IsViewable ]]; }
unmapped() { [[ $(state "$1") == IsUnMapped ]]; }
active_is() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }
# Ended, even while still a zombie that kill -0 would find.
ended() {
  local s
  s=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ $s == Z* ]]
}

start_x_session() {
  local n pid wm=1
  [[ ${1:-} == --no-wm ]] && wm=0
  unset DISPLAY
  for n in $(seq 90 140); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >"$SCRATCH/xvfb.log" 2>&1 &
    pid=$!
    # Another session may take the number first: then Xvfb ends, and the next one is tried.
    local tries=100
    while _pid_alive "$pid" && ! xdpyinfo -display ":$n" >/dev/null 2>&1; do
      ((--tries > 0)) || break
      sleep 0.1
    done
    # The server that answers must be this one: its pid is in the display's lock file.
    if _pid_alive "$pid" && xdpyinfo -display ":$n" >/dev/null 2>&1 &&
      [[ $(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) == "$pid" ]]; then
      track_pid "$pid"
      export DISPLAY=":$n"
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n ${DISPLAY:-} ]] || { echo "no free display in :90..:140" >&2; return 1; }

  export HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/config" XDG_CACHE_HOME="$SCRATCH/cache"
  export XDG_RUNTIME_DIR="$SCRATCH/runtime"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS

  ((wm)) || return 0
  openbox --sm-disable >"$SCRATCH/openbox.log" 2>&1 &
  track_pid $!
  wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { echo "openbox did not start" >&2; return 1; }
}

# find_tray_icon PID PANEL: the program's tray icon, the window of PID shown at start
# that is neither its panel nor a balloon with a notice (a tooltip window).
find_tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1"); do
    [ "$w" = "$2" ] && continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && continue
    echo "$w"
    return 0
  done
  return 1
}
