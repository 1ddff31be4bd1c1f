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

source scripts/wine.sh
wine_env "${WINEPREFIX:-$root/build/windows/wineprefix}"
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$exe"
fi

out="$root/build/windows"
shot="$out/kestrune-screenshot.png"
rm -f "$shot"
xvfb_start
stop() {
  wine_stop
  xvfb_stop
}
trap stop EXIT
wine_start "$out/wineboot.log"
wine "$exe" >"$out/run.log" 2>&1 </dev/null &
app=$!
if ! window=$(window_find Kestrune "$app"); then
  echo "kestrune.exe never showed its window; its output:" >&2
  cat "$out/run.log" >&2
  exit 1
fi
sleep 1  # let the X server catch up with what Wine drew
window_crop "$window" "$out/kestrune-screen.png" "$shot"
echo "no display: ran on a virtual one (DISPLAY=$DISPLAY); screenshot saved to $shot"
echo "program output: $out/run.log"
