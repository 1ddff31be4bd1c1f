#!/usr/bin/env bash
# Start to window under Wine: kestrune.exe against bench/bare_window.cpp, a
# bare Win32 program with the same window and controls, both started by
# start_window.exe inside one warm wineserver on one Xvfb, interleaved,
# START_ROUNDS times each (21 by default: single starts under Wine vary by
# tens of milliseconds); the median counts.
# bench/run.sh calls it with its prefix and server running; alone it starts
# (and ends) its own Xvfb and the prefix's server.
# usage: bench/start.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
rounds=${START_ROUNDS:-21}
goal=1.10
work="$root/build/bench/work/start"
rm -rf "$work"
mkdir -p "$work"

source bench/windows.sh
bench_windows bench/start.sh "$work/wineboot.log" kestrune kestrune_bench bare_window start_window

# Copies, so that the launcher's log goes to the work folder. The launcher
# starts as a player's does, with a settings store (user name, game folder
# and a password under DPAPI) written by the launcher's own code.
cp build/windows/kestrune.exe build/windows/bench/bare_window.exe "$work/"
wine build/windows/kestrune_bench.exe store-settings >"$work/store.log" 2>&1 </dev/null ||
  { cat "$work/store.log"; exit 1; }
# The prefix is the tests' too: the store goes again whatever happens.
forget() { wine "$root/build/windows/kestrune_bench.exe" forget-settings >/dev/null 2>&1 </dev/null || true; }
wine build/windows/bench/start_window.exe "$rounds" "$(winpath "$work/bare_window.exe")" "$(winpath "$work/kestrune.exe")" \
  >"$work/times" 2>"$work/err" </dev/null || { cat "$work/times" "$work/err"; forget; exit 1; }
forget
bare=$(awk 'NR==1{print $2}' "$work/times")
ours=$(awk 'NR==2{print $2}' "$work/times")
echo "== start to window under Wine: median of $rounds interleaved starts, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v b="$bare" -v o="$ours" -v g="$goal" 'BEGIN{
  printf "  %-28s %6.1f ms\n", "bare_window.exe", b
  x = o / b
  printf "  %-28s %6.1f ms  %.2fx bare  (goal <= %sx: %s)\n", "kestrune.exe", o, x, g, (x <= g ? "met" : "NOT met")
}'
echo "  all starts in ms (bare, then kestrune):"
awk '{$1=""; $2=""; print "   " $0}' "$work/times"
