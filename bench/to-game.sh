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

source bench/windows.sh
bench_windows bench/to-game.sh "$root/build/bench/wineboot-to-game.log" kestrune_e2e bare_window to_game stand_in_game

python3 -B bench/to_game.py --build build/windows --work "$work" --rounds "$rounds"
