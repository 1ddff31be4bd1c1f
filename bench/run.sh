#!/usr/bin/env bash
# Times kestrune_bench against reference tools on one deterministic fixture
# shaped like the plugin framework (about 150 MB in about 1,500 files):
#   verify   vs md5sum -c          (warm cache)
#   extract  vs bsdtar -xf, unzip
#   download vs curl -o            (same loopback server)
# Each command runs ROUNDS times, interleaved with its references; the best
# time counts (the machine is shared) and the peak resident memory is the
# largest seen. With Wine installed, verify and extract run again through
# build/windows/kestrune_bench.exe, on both cores and pinned to one, and
# against the native runs on the same files; then start to window under Wine
# (bench/start.sh) and the size of kestrune.exe.
# usage: bench/run.sh            ROUNDS=5 by default
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
rounds=${ROUNDS:-5}
bash bench/deps.sh
# Other work on the machine takes processors away from whichever tool runs:
# say how busy it was, since elapsed ratios mean little when it was busy.
echo "== load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo "== build (preset bench)"
log=build/logs/bench.log
mkdir -p build/logs
cmake --preset bench >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset bench >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
bench="$root/build/bench/kestrune_bench"

work="$root/build/bench/work"
fixture="$root/build/bench/fixture"
stamp=$(sha1sum bench/fixture.py | cut -c1-12)
if [ "$(cat "$fixture/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "== fixture"
  rm -rf "$fixture"
  mkdir -p "$fixture"
  python3 bench/fixture.py "$fixture"
  echo "$stamp" >"$fixture/stamp"
fi
rm -rf "$work"
mkdir -p "$work"
mib=$(du -sm --apparent-size "$fixture/tree" | cut -f1)
zipmib=$(( $(stat -c %s "$fixture/fixture.zip") / 1048576 ))

declare -A best peak cpu
# timed NAME COMMAND...: one run; keeps the best elapsed time, the least
# processor time (user + system, which other load on the machine does not
# inflate) and the peak memory.
timed() {
  local name=$1
  shift
  if ! /usr/bin/time -o "$work/time" -f "%e %M %U %S" "$@" >"$work/out" 2>"$work/err"; then
    echo "$name failed:" >&2
    cat "$work/out" "$work/err" >&2
    exit 1
  fi
  read -r secs kib user sys <"$work/time"
  local used
  used=$(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u+s}')
  if [ -z "${cpu[$name]:-}" ] || awk -v a="$used" -v b="${cpu[$name]}" 'BEGIN{exit !(a<b)}'; then cpu[$name]=$used; fi
  if [ -z "${best[$name]:-}" ] || awk -v a="$secs" -v b="${best[$name]}" 'BEGIN{exit !(a<b)}'; then best[$name]=$secs; fi
  if [ -z "${peak[$name]:-}" ] || [ "$kib" -gt "${peak[$name]}" ]; then peak[$name]=$kib; fi
}
# report NAME MIB [REFERENCE GOAL]
report() {
  local name=$1 size=$2 ref=${3:-} goal=${4:-}
  local s=${best[$name]} rss=$(( ${peak[$name]} / 1024 ))
  local line
  line=$(awk -v s="$s" -v m="$size" -v n="$name" -v r="$rss" -v c="${cpu[$name]}" 'BEGIN{printf "  %-28s %6.2f s %7.0f MiB/s  cpu %5.2f s  peak %3d MiB", n, s, (s>0?m/s:0), c, r}')
  if [ -n "$ref" ]; then
    line+=$(awk -v a="${best[$ref]}" -v b="$s" -v r="$ref" -v g="$goal" 'BEGIN{x=(b>0?a/b:0); printf "  %.2fx %s%s", x, r, (g==""?"":(x>=g?"  (goal "g"x: met)":"  (goal "g"x: NOT met)"))}')
  fi
  echo "$line"
}

echo "== verify: ${mib} MiB in $(grep -c . "$fixture/hashes.md5") files, warm cache, $(nproc) cores"
find "$fixture/tree" -type f -exec cat {} + >/dev/null
for _ in $(seq "$rounds"); do
  timed "kestrune_bench verify" "$bench" verify "$fixture/tree" "$fixture/hashes.json"
  timed "md5sum -c" sh -c 'cd "$1" && md5sum -c --quiet ../hashes.md5' sh "$fixture/tree"
done
report "kestrune_bench verify" "$mib" "md5sum -c" 1.6
report "md5sum -c" "$mib"

echo "== extract: ${zipmib} MiB archive to ${mib} MiB"
for _ in $(seq "$rounds"); do
  for tool in ours bsdtar unzip; do rm -rf "$work/$tool"; done
  mkdir -p "$work/bsdtar"
  timed "kestrune_bench extract" "$bench" extract "$fixture/fixture.zip" "$work/ours"
  timed "bsdtar -xf" bsdtar -xf "$fixture/fixture.zip" -C "$work/bsdtar"
  timed "unzip" unzip -q -o "$fixture/fixture.zip" -d "$work/unzip"
done
diff -r "$work/ours" "$fixture/tree" >/dev/null || { echo "extracted tree differs from the fixture" >&2; exit 1; }
report "kestrune_bench extract" "$mib" "bsdtar -xf" 1.5
report "bsdtar -xf" "$mib"
report "unzip" "$mib"
rm -rf "$work/ours" "$work/bsdtar" "$work/unzip"

echo "== download: ${zipmib} MiB from a loopback server"
python3 bench/serve.py "$fixture" "$work/port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/fixture.zip"
mkdir -p "$work/dl"
for _ in $(seq "$rounds"); do
  timed "kestrune_bench download" env TMPDIR="$work/dl" "$bench" download "$url"
  cmp -s "$(cat "$work/out")" "$fixture/fixture.zip" || { echo "downloaded archive differs" >&2; exit 1; }
  rm -f "$work/dl"/*
  timed "curl -o" curl -sS -o "$work/dl/curl.zip" "$url"
  rm -f "$work/dl"/*
done
kill $server 2>/dev/null || true
trap - EXIT
report "kestrune_bench download" "$zipmib" "curl -o" 0.9
report "curl -o" "$zipmib"

if ! command -v wine >/dev/null; then
  echo "== wine: not installed, skipped"
  exit 0
fi
echo "== wine: build/windows/kestrune_bench.exe, same files"
cmake --preset windows >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
cmake --build build/windows --target kestrune kestrune_bench -j2 >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
# One Xvfb and one warm server for everything under Wine, the display first:
# a server started without one never gets it. Only this prefix's server is
# ended afterwards.
source scripts/wine.sh
xvfb_start
wine_env "$root/build/windows/wineprefix"
trap 'wine_stop; xvfb_stop' EXIT
wine_start "$work/wineboot.log"
exe="$root/build/windows/kestrune_bench.exe"
for _ in $(seq "$rounds"); do
  timed "wine start (no work)" sh -c 'wine "$1" >/dev/null 2>&1; [ $? -eq 2 ]' sh "$exe"
  timed "kestrune_bench verify" "$bench" verify "$fixture/tree" "$fixture/hashes.json"
  timed "wine verify, 2 cores" wine "$exe" verify "$fixture/tree" "$fixture/hashes.json"
  timed "wine verify, 1 core" taskset -c 0 wine "$exe" verify "$fixture/tree" "$fixture/hashes.json"
  rm -rf "$work/ours" "$work/w2" "$work/w1"
  timed "kestrune_bench extract" "$bench" extract "$fixture/fixture.zip" "$work/ours"
  timed "wine extract, 2 cores" wine "$exe" extract "$fixture/fixture.zip" "$work/w2"
  timed "wine extract, 1 core" taskset -c 0 wine "$exe" extract "$fixture/fixture.zip" "$work/w1"
done
diff -r "$work/w2" "$fixture/tree" >/dev/null || { echo "tree extracted under Wine differs" >&2; exit 1; }
rm -rf "$work/ours" "$work/w1" "$work/w2"
# slower NAME REFERENCE GOAL: how many times REFERENCE's time NAME takes.
slower() {
  awk -v a="${best[$1]}" -v b="${best[$2]}" -v n="$1" -v r="$2" -v g="$3" 'BEGIN{x=(b>0?a/b:0);
    printf "  %-28s %.2fx the time of %s  (goal <= %sx: %s)\n", n, x, r, g, (x<=g?"met":"NOT met")}'
}
report "wine start (no work)" 0
report "wine verify, 2 cores" "$mib" "md5sum -c"
report "wine verify, 1 core" "$mib" "wine verify, 2 cores"
report "wine extract, 2 cores" "$mib" "bsdtar -xf"
report "wine extract, 1 core" "$mib" "wine extract, 2 cores"
echo "== wine against native, same files (both timed in the rounds above)"
slower "wine verify, 2 cores" "kestrune_bench verify" 1.6
slower "wine extract, 2 cores" "kestrune_bench extract" 1.8

KESTRUNE_BENCH_WINE_UP=1 bash bench/start.sh
KESTRUNE_BENCH_WINE_UP=1 bash bench/to-game.sh || echo "  time to game: FAILED (see above); the rest goes on"

echo "== kestrune.exe"
size=$(stat -c %s build/windows/kestrune.exe)
awk -v s="$size" 'BEGIN{k=s/1024; printf "  size %d bytes (%.0f KiB)  (goal <= 900 KB: %s)\n", s, k, (s<=900*1000?"met":"NOT met")}'
echo "  imports: $(x86_64-w64-mingw32-objdump -p build/windows/kestrune.exe | awk '/DLL Name/{printf "%s ", $3}')"
