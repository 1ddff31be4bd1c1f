#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang-19, ASan + UBSan) and runs
# them, as many at once as there are processors (FUZZ_JOBS changes it), each
# on its own corpus and for its full time, then reports executions, coverage
# and findings per target.
#
#   scripts/fuzz.sh                 every target briefly (FUZZ_SECONDS, default 10): the CI run
#   scripts/fuzz.sh --long          every target for 10 minutes or 10 million executions,
#                                   whichever comes first (FUZZ_SECONDS, FUZZ_RUNS change them)
#   scripts/fuzz.sh [--long] url    only the targets named
#
# Each corpus lives in build/fuzz/corpus/<target>: the target writes its
# seeds there, and every run keeps what it learned. Findings (crash-*,
# leak-*, timeout-*, oom-*) go to build/fuzz/findings/<target>, the full
# output to build/fuzz/logs/<target>.log. Exit status 1 when anything was found.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

long=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --long) long=1 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) targets+=("$arg") ;;
  esac
done
if ((long)); then
  seconds=${FUZZ_SECONDS:-600}
  runs=${FUZZ_RUNS:-10000000}
else
  seconds=${FUZZ_SECONDS:-10}
  runs=${FUZZ_RUNS:--1}
fi

bash scripts/deps.sh || exit 1
out="$root/build/fuzz"
mkdir -p "$out"
echo "== fuzz: configure and build"
cmake --preset fuzz >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build --preset fuzz >"$out/build.log" 2>&1 || { tail -n 80 "$out/build.log"; exit 1; }

if ((${#targets[@]} == 0)); then
  for exe in "$out"/fuzz/fuzz_*; do
    [ -x "$exe" ] && targets+=("${exe##*/fuzz_}")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
[ -x /usr/lib/llvm-19/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
# fuzz_one TARGET: runs it; its report line goes to $out/report/TARGET, and
# its exit status says whether it found anything.
fuzz_one() {
  local t=$1
  local exe="$out/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "no fuzz target $t" >&2; return 1; }
  local corpus="$out/corpus/$t" findings="$out/findings/$t" log="$out/logs/$t.log"
  mkdir -p "$corpus" "$findings" "$out/logs"
  KESTRUNE_FUZZ_SEEDS="$corpus" "$exe" >/dev/null || { echo "$t: writing its seeds failed" >&2; return 1; }
  local before
  before=$(find "$findings" -type f | wc -l)
  echo "== fuzz: $t (${seconds}s)"
  # One input taking over 10 s, or a process over 2 GB, is a finding too.
  "$exe" "$corpus" -artifact_prefix="$findings/" -max_total_time="$seconds" -runs="$runs" \
    -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 >"$log" 2>&1
  local rc=$? execs cov ft units found
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -ao 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  units=$(find "$corpus" -type f | wc -l)
  found=$(( $(find "$findings" -type f | wc -l) - before ))
  printf '%-12s %12s %8s %8s %8s %9s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$units" "$found" >"$out/report/$t"
  if ((rc != 0 || found > 0)); then
    grep -a -m 3 -E 'ERROR: |SUMMARY: |property broken' "$log" | sed "s/^/  $t: /"
    return 1
  fi
}

jobs=${FUZZ_JOBS:-$(nproc)}
rm -rf "$out/report"
mkdir -p "$out/report"
status=0
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done

echo "== fuzz: results"
printf '%-12s %12s %8s %8s %8s %9s\n' target executions edges features corpus findings
for t in "${targets[@]}"; do cat "$out/report/$t" 2>/dev/null; done
((status == 0)) || echo "findings and logs: $out/findings, $out/logs"
exit $status
