# Sourced by bench/start.sh and bench/to-game.sh, from the project root:
# builds their Windows targets and, unless bench/run.sh has Wine up already
# (KESTRUNE_BENCH_WINE_UP set), starts a display and a server of the build's
# prefix of their own, both ended when the script exits.
# usage: bench_windows NAME WINEBOOT_LOG TARGET...
# shellcheck source=../scripts/wine.sh
source scripts/wine.sh

bench_windows() {
  local name=$1 boot=$2 log=build/logs/bench.log
  shift 2
  mkdir -p build/logs
  cmake --preset windows >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
  cmake --build build/windows --target "$@" -j2 >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
  [ -n "${KESTRUNE_BENCH_WINE_UP:-}" ] && return 0
  xvfb_start
  trap 'xvfb_stop' EXIT
  wine_env "$PWD/build/windows/wineprefix"
  # A server of this prefix that already runs (the tests', say) has no
  # display of ours, and its windows would never show.
  if ! wineserver -p >/dev/null 2>&1 </dev/null; then
    echo "$name: a wineserver of $WINEPREFIX already runs; end it first (WINEPREFIX=... wineserver -k)" >&2
    exit 1
  fi
  trap 'wine_stop; xvfb_stop' EXIT
  wine wineboot -i >"$boot" 2>&1 </dev/null
}
