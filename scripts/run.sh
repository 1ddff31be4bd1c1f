#!/usr/bin/env bash
# Installs what is missing, builds kestrune.exe and starts it under Wine.
# With $DISPLAY set it opens there; without one it runs on a private Xvfb,
# saves a screenshot after a few seconds and says where.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake --preset windows >build-windows.log 2>&1 || { cat build-windows.log; exit 1; }
cmake --build --preset windows --target kestrune >>build-windows.log 2>&1 || { tail -n 80 build-windows.log; exit 1; }
exe="$root/build/windows/kestrune.exe"
echo "built $exe"

export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$exe"
fi

source scripts/xvfb.sh
xvfb_start
trap 'wineserver -k >/dev/null 2>&1 || true; xvfb_stop' EXIT
wineserver -p >/dev/null 2>&1 </dev/null
wine "$exe" >"$root/build/windows/run.log" 2>&1 &
app=$!
shot="$root/build/windows/kestrune-screenshot.png"
for _ in $(seq 1 60); do
  sleep 0.5
  if xwininfo -root -tree 2>/dev/null | grep -q '"Kestrune"'; then sleep 1; break; fi
  kill -0 "$app" 2>/dev/null || break
done
import -window root "$shot" && echo "no display: ran on a virtual one (DISPLAY=$DISPLAY); screenshot saved to $shot"
echo "program output: $root/build/windows/run.log"
