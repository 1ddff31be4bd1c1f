#!/usr/bin/env bash
# Time to game under Wine: from starting kestrune.exe --account NAME (a
# player with a stored password and one-time code secret and automatic
# login) to the start of a stand-in game, against loopback services that
# each answer after 50 ms; the total, the services' share, the launcher's
# own share, and the same figure for bare_window.exe starting the same
# stand-in game at once. TO_GAME_ROUNDS interleaved starts of each (11 by
# default), after one of each that is not counted; the medians count.
# bench/run.sh calls it with its prefix and server running; alone it starts
# (and ends) its own Xvfb and the prefix's server.
# usage: bench/to-game.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
rounds=${TO_GAME_ROUNDS:-11}
work="$root/build/bench/work/to-game"
rm -rf "$work"
mkdir -p "$(dirname "$work")"

log=build/logs/bench.log
mkdir -p build/logs
cmake --preset windows >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
cmake --build build/windows --target kestrune_e2e bare_window to_game stand_in_game -j2 >>"$log" 2>&1 ||
  { tail -n 40 "$log"; exit 1; }

if [ -z "${KESTRUNE_BENCH_WINE_UP:-}" ]; then
  source scripts/wine.sh
  xvfb_start
  trap 'xvfb_stop' EXIT
  wine_env "$root/build/windows/wineprefix"
  # A server of this prefix that already runs (the tests', say) has no
  # display of ours, and its windows would never show.
  if ! wineserver -p >/dev/null 2>&1 </dev/null; then
    echo "bench/to-game.sh: a wineserver of $WINEPREFIX already runs; end it first (WINEPREFIX=... wineserver -k)" >&2
    exit 1
  fi
  trap 'wine_stop; xvfb_stop' EXIT
  wine wineboot -i >"$root/build/bench/wineboot-to-game.log" 2>&1 </dev/null
fi

python3 -B bench/to_game.py --build build/windows --work "$work" --rounds "$rounds"
