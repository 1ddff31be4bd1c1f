#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test:
# natively under AddressSanitizer and UndefinedBehaviorSanitizer, again under
# ThreadSanitizer, and the
# Windows build under Wine in a prefix private to build/windows, with its own
# Xvfb for the tests that open windows.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh || exit 1
source scripts/xvfb.sh

status=0
echo "== native: configure and build"
cmake --preset native >build-native.log 2>&1 || { cat build-native.log; exit 1; }
cmake --build --preset native >>build-native.log 2>&1 || { tail -n 80 build-native.log; exit 1; }
echo "== native: tests"
ctest --preset native || status=1

echo "== native under ThreadSanitizer: configure, build and tests"
cmake --preset native-tsan >build-native-tsan.log 2>&1 || { cat build-native-tsan.log; exit 1; }
cmake --build --preset native-tsan >>build-native-tsan.log 2>&1 || { tail -n 80 build-native-tsan.log; exit 1; }
ctest --preset native-tsan || status=1

echo "== windows: configure and build"
cmake --preset windows >build-windows.log 2>&1 || { cat build-windows.log; exit 1; }
cmake --build --preset windows >>build-windows.log 2>&1 || { tail -n 80 build-windows.log; exit 1; }

xvfb_start || exit 1
export WINEPREFIX="$root/build/windows/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  xvfb_stop
}
trap cleanup EXIT
# Wine's helpers inherit the output of the wine command that starts them and
# outlive it: start the server and the prefix here, with their output in a
# file, so that no pipe of CTest's waits for them.
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >build/windows/wineboot.log 2>&1 </dev/null
echo "== windows: tests under Wine (DISPLAY=$DISPLAY)"
ctest --preset windows || status=1
exit $status
