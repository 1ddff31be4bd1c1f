#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test:
# natively under AddressSanitizer and UndefinedBehaviorSanitizer, again under
# ThreadSanitizer, the parsers' fuzz targets briefly (clang, libFuzzer), and
# the Windows build under Wine in a prefix private to build/windows, with its own
# Xvfb for the tests that open windows.
# The last lines say what failed, preset by preset.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh || exit 1
source scripts/xvfb.sh

status=0
summary=()
finish() {
  echo "== summary"
  printf '%s\n' "${summary[@]}"
  exit $status
}

# configure_and_build PRESET: the output goes to build/logs/PRESET.log; on
# failure the log's end is shown and the run stops there.
configure_and_build() {
  local preset=$1 log="build/logs/$1.log"
  mkdir -p build/logs
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log"
    summary+=("$preset: configure FAILED (log: $log)")
    status=1
    finish
  fi
  if ! cmake --build --preset "$preset" >>"$log" 2>&1; then
    tail -n 80 "$log"
    summary+=("$preset: build FAILED (whole log: $log)")
    status=1
    finish
  fi
}

# run_tests PRESET: CTest prints the output of each failed test; the summary
# then names them.
run_tests() {
  local preset=$1 failed
  local list="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$list"
  if ctest --preset "$preset"; then
    summary+=("$preset: all tests passed")
    return 0
  fi
  status=1
  failed=$(cut -d: -f2- "$list" 2>/dev/null | paste -sd' ')
  summary+=("$preset: FAILED: ${failed:-ctest stopped early, see above}")
}

echo "== native: configure and build"
configure_and_build native
echo "== native: tests"
run_tests native

echo "== native under ThreadSanitizer: configure, build and tests"
configure_and_build native-tsan
run_tests native-tsan

echo "== fuzz: every parser of outside input, briefly"
if bash scripts/fuzz.sh; then
  summary+=("fuzz: no findings")
else
  status=1
  summary+=("fuzz: FAILED: findings or build errors above (build/fuzz/findings, build/fuzz/logs)")
fi

echo "== windows: configure and build"
configure_and_build windows

xvfb_start || { summary+=("windows: could not start Xvfb"); status=1; finish; }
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
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >build/windows/wineboot.log 2>&1 </dev/null
echo "== windows: tests under Wine (DISPLAY=$DISPLAY)"
run_tests windows
finish
