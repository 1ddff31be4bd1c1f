#!/usr/bin/env bash
# Photographs the main window under Xvfb: starts the app probe with sample
# settings, waits until it has drawn its window, saves the screen (and the
# window alone, when xdotool finds it) as PNG, then lets the probe close.
#   screenshot.sh WINE_RUN PROBE_EXE OUT_DIR
set -euo pipefail
wine_run=$1 probe=$2 out=$3
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: the test command provides Xvfb" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
mkdir -p "$out" "$work/appdata"
rm -f "$out/kestrune-window.png" "$out/kestrune-screen.png"
"$wine_run" "$probe" screenshot "$(winpath "$work/appdata")" "$(winpath "$work/ready")" "$(winpath "$work/done")" \
  >"$work/probe.log" 2>&1 &
probe_pid=$!
for _ in $(seq 1 600); do
  [ -e "$work/ready" ] && break
  kill -0 "$probe_pid" 2>/dev/null || { cat "$work/probe.log" >&2; exit 1; }
  sleep 0.1
done
[ -e "$work/ready" ] || { echo "the probe never drew its window" >&2; kill "$probe_pid"; exit 1; }
sleep 1  # let the X server catch up with what Wine drew
import -window root "$out/kestrune-screen.png"
# The window alone is cut out of the screen: Wine's X windows read back black
# when photographed on their own without a compositor.
if id=$(xdotool search --name '^Kestrune$' 2>/dev/null | head -n 1) && [ -n "$id" ] &&
   eval "$(xdotool getwindowgeometry --shell "$id")" && [ "${WIDTH:-0}" -gt 0 ]; then
  convert "$out/kestrune-screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/kestrune-window.png"
else
  cp "$out/kestrune-screen.png" "$out/kestrune-window.png"
fi
touch "$work/done"
wait "$probe_pid"
test -s "$out/kestrune-window.png"
echo "saved $out/kestrune-window.png"
