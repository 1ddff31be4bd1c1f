#!/usr/bin/env bash
# The README's picture of the one-click set-up (docs/one-click-menu.png): the
# app probe with two remembered accounts, the first with a one-time code
# secret and automatic login, its system menu opened with Alt+Space as a
# player opens it, photographed on a private Xvfb in the build's prefix.
#   bash scripts/one-click-picture.sh     (after the windows build of app_probe)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/wine.sh
probe=build/windows/testbin/app_probe.exe
out=docs/one-click-menu.png
[ -e "$probe" ] || { echo "no $probe: cmake --build --preset windows --target app_probe" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A prefix of its own, in a home of its own (a prefix links its desktop to
# the home's), where Wine draws the window's frame itself, as a window
# manager would: the menu then opens under the title bar.
export HOME="$work/home"
mkdir -p "$HOME/Desktop"
xvfb_start
wine_env "$work/prefix"
trap 'wine_stop; xvfb_stop; rm -rf "$work"' EXIT
wine_start "$work/wineboot.log"
wine reg add 'HKCU\Software\Wine\AppDefaults\app_probe.exe\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
mkdir -p "$work/appdata"
wine "$probe" one-click "$(winpath "$work/appdata")" "$(winpath "$work/ready")" "$(winpath "$work/done")" \
  >"$work/probe.log" 2>&1 &
probe_pid=$!
wait_for_file "$work/ready" "$probe_pid" "$work/probe.log" || exit 1
window=$(window_find Kestrune "$probe_pid")
xdotool windowfocus --sync "$window"
xdotool key alt+space
sleep 0.5  # the menu grabs the keyboard once it is up
# Down to "Log in automatically at start": past the system's own items
# (Wine's "About Wine" among them), "Game language" and the two of the
# one-time code secret.
xdotool key --delay 50 Down Down Down Down Down Down Down Down Down Down
sleep 1  # the X server catches up with what Wine drew
import -window root "$work/screen.png"
# Only the window and its menu are on the screen's plain background.
convert "$work/screen.png" -trim +repage "$out"
touch "$work/done"
wait "$probe_pid" || true
echo "saved $out"
