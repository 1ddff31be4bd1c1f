#!/usr/bin/env bash
# Photographs the main window under Xvfb: starts the app probe with sample
# settings, waits until it has drawn its window, saves the screen (and the
# window alone, when xdotool finds it) as PNG, then lets the probe close.
#   screenshot.sh WINE_RUN PROBE_EXE OUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
wine_run=$1 probe=$2 out=$3
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: the test command provides Xvfb" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/appdata"
rm -f "$out/kestrune-window.png" "$out/kestrune-screen.png"
"$wine_run" "$probe" screenshot "$(winpath "$work/appdata")" "$(winpath "$work/ready")" "$(winpath "$work/done")" \
  >"$work/probe.log" 2>&1 &
probe_pid=$!
wait_for_file "$work/ready" "$probe_pid" "$work/probe.log" ||
  { echo "the probe never drew its window" >&2; kill "$probe_pid" 2>/dev/null; exit 1; }
sleep 1  # let the X server catch up with what Wine drew
if ! { id=$(window_find Kestrune "$probe_pid" 1) &&
       window_crop "$id" "$out/kestrune-screen.png" "$out/kestrune-window.png"; }; then
  import -window root "$out/kestrune-screen.png"
  cp "$out/kestrune-screen.png" "$out/kestrune-window.png"
fi
touch "$work/done"
wait "$probe_pid"
test -s "$out/kestrune-window.png"
echo "saved $out/kestrune-window.png"
