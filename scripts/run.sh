#!/usr/bin/env bash
# Installs what is missing, builds kestrune.exe and starts it under Wine.
# With $DISPLAY set it opens there; without one it runs on a private Xvfb,
# saves a screenshot of its window once it is drawn and says where.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh
log=build/logs/windows.log
mkdir -p build/logs
cmake --preset windows >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset windows --target kestrune >>"$log" 2>&1 || { tail -n 80 "$log"; exit 1; }
exe="$root/build/windows/kestrune.exe"
echo "built $exe"

export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The wineserver runs inside the prefix folder, so it must exist first.
mkdir -p "$WINEPREFIX"
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$exe"
fi

out="$root/build/windows"
shot="$out/kestrune-screenshot.png"
rm -f "$shot"
source scripts/xvfb.sh
xvfb_start
stop() {
  # Waits for the server to go, so that whatever uses the prefix next
  # starts a server of its own on its own display.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  xvfb_stop
}
trap stop EXIT
# Wine's helpers inherit the output of the command that starts them and
# outlive it: the server and the prefix start here, their output in a file.
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >"$out/wineboot.log" 2>&1 </dev/null
wine "$exe" >"$out/run.log" 2>&1 </dev/null &
app=$!
window=
for _ in $(seq 1 120); do
  window=$(xdotool search --onlyvisible --name '^Kestrune$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.5
done
if [ -z "$window" ]; then
  echo "kestrune.exe never showed its window; its output:" >&2
  cat "$out/run.log" >&2
  exit 1
fi
sleep 1  # let the X server catch up with what Wine drew
# The window is cut out of the screen: Wine's X windows read back black when
# photographed on their own without a compositor.
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root "$out/kestrune-screen.png"
convert "$out/kestrune-screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
echo "no display: ran on a virtual one (DISPLAY=$DISPLAY); screenshot saved to $shot"
echo "program output: $out/run.log"
