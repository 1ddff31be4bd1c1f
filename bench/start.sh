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

log=build/logs/bench.log
mkdir -p build/logs
cmake --preset windows >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
cmake --build build/windows --target kestrune kestrune_bench bare_window start_window -j2 >>"$log" 2>&1 ||
  { tail -n 40 "$log"; exit 1; }

if [ -z "${KESTRUNE_BENCH_WINE_UP:-}" ]; then
  # shellcheck source=../scripts/wine.sh
  source scripts/wine.sh
  xvfb_start
  trap 'xvfb_stop' EXIT
  export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  mkdir -p "$WINEPREFIX"
  # A server of this prefix that already runs (the tests', say) has no
  # display of ours, and its windows would never show.
  if ! wineserver -p >/dev/null 2>&1 </dev/null; then
    echo "bench/start.sh: a wineserver of $WINEPREFIX already runs; end it first (WINEPREFIX=... wineserver -k)" >&2
    exit 1
  fi
  trap 'wineserver -k >/dev/null 2>&1 || true; xvfb_stop' EXIT
  wine wineboot -i >"$work/wineboot.log" 2>&1 </dev/null
fi

# Copies, so that the launcher's log goes to the work folder. The launcher
# starts as a player's does, with a settings store (user name, game folder
# and a password under DPAPI) written by the launcher's own code.
cp build/windows/kestrune.exe build/windows/bench/bare_window.exe "$work/"
wine build/windows/kestrune_bench.exe store-settings >"$work/store.log" 2>&1 </dev/null ||
  { cat "$work/store.log"; exit 1; }
# The prefix is the tests' too: the store goes again whatever happens.
forget() { wine "$root/build/windows/kestrune_bench.exe" forget-settings >/dev/null 2>&1 </dev/null || true; }
win() { echo "Z:${1//\//\\}"; }
wine build/windows/bench/start_window.exe "$rounds" "$(win "$work/bare_window.exe")" "$(win "$work/kestrune.exe")" \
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
