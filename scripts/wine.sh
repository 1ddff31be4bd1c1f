# Sourced: the Wine environment of this project, said once for run.sh,
# test.sh, bench/run.sh, the screenshot test and the CTest emulator wrapper
# (build/windows/wine-run.sh).
#
#   wine_env PREFIX          exports WINEPREFIX=PREFIX, WINEDEBUG (-all) and
#                            WINEDLLOVERRIDES (no Mono or Gecko prompt, no
#                            winemenubuilder: shortcuts and menu entries stay
#                            inside the prefix) unless set, and makes the
#                            prefix folder: the server runs inside it, so it
#                            must exist first
#   wine_start LOG           starts the prefix's server, then makes the prefix
#                            (wineboot -i) with its output in LOG
#   wine_stop                ends this prefix's server and waits until it is
#                            gone, so that the next user of the prefix starts
#                            one of its own on its own display
#   xvfb_start / xvfb_stop   a private Xvfb on a free display; exports DISPLAY
#   window_find TITLE [PID] [SECONDS]   the visible X window titled TITLE;
#                            waits up to SECONDS (60), less when process PID
#                            ends first
#   window_crop WINDOW SCREEN OUT   photographs the screen into SCREEN and cuts
#                            WINDOW out of it into OUT
#   winpath PATH             PATH as Wine's Z: drive spells it
#   wait_for_file FILE PID LOG   waits (60 s at most) until FILE exists; when
#                            process PID ends first, prints LOG and fails
#
# Windows under Wine need a display before the first wine command of a
# prefix (a server started without one keeps running without one), so
# xvfb_start comes before wine_start. Wine's helpers inherit the output of
# the command that starts them and outlive it: that is why wine_start sends
# theirs to a file, so that no pipe of a caller waits for them.

wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
  mkdir -p "$WINEPREFIX"
}

wine_start() {
  wineserver -p >/dev/null 2>&1 </dev/null
  wine wineboot -i >"$1" 2>&1 </dev/null
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

xvfb_start() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { export DISPLAY=":$n"; return 0; }
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}

xvfb_stop() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=
}

window_find() {
  local title=$1 pid=${2:-} seconds=${3:-60} window
  for _ in $(seq 1 $((seconds * 2))); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && { echo "$window"; return 0; }
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.5
  done
  return 1
}

# Wine's X windows read back black when photographed on their own without a
# compositor: the window is cut out of a picture of the whole screen. Without
# a window manager an X window's position is its client area's.
window_crop() {
  local window=$1 screen=$2 out=$3 WINDOW SCREEN WIDTH HEIGHT X Y
  import -window root "$screen" || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")" || return 1
  [ "${WIDTH:-0}" -gt 0 ] || return 1
  convert "$screen" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
}

winpath() { local p="Z:$1"; echo "${p//\//\\}"; }

wait_for_file() {
  local file=$1 pid=$2 log=$3
  for _ in $(seq 1 600); do
    [ -e "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; return 1; }
    sleep 0.1
  done
  return 1
}
