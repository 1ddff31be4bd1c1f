#!/usr/bin/env bash
# Draws the program's icon, src/app/kestrune.ico, at every size a title bar
# or taskbar asks for at 100-200 % scaling: each size is drawn for its own
# pixel grid (small sizes with fewer, bolder shapes), never scaled from
# another. Needs ImageMagick (scripts/deps.sh). Run it after changing the
# drawing, and commit the result.
#   scripts/make-icon.sh [OUT.ico]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=${1:-src/app/kestrune.ico}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(16 20 24 32 40 48 64 256)
blue='#24618f' white='#ffffff' amber='#f0a830'

# draw N: a rounded blue square, a white chevron pointing up and an amber
# mark below it. Coordinates are worked out per size and kept on whole or
# half pixels, so edges fall on the grid.
draw() {
  local n=$1 f
  # f EXPR: EXPR (a share of the size, e.g. 0.8-0.05) in pixels, on the
  # half-pixel grid.
  f() { awk -v n="$n" "BEGIN { v = ($1) * n; printf \"%.1f\", int(v * 2 + 0.5) / 2 }"; }
  local edge radius
  if ((n <= 20)); then edge=0; else edge=$(f 0.03); fi
  radius=$(f 0.19)
  # The chevron: two arms at 45 degrees with square ends, thickness t (a
  # share of the size, larger on small sizes so it stays readable).
  local t
  if ((n <= 24)); then t=0.14; else t=0.12; fi
  local d h
  d=$(awk -v t="$t" 'BEGIN { print t / sqrt(2) }')
  h=$(awk -v t="$t" 'BEGIN { print t * sqrt(2) }')
  local far=$((n - 1))
  local args=(-size "${n}x${n}" xc:none
    -fill "$blue" -stroke none -draw "roundrectangle $edge,$edge $(awk -v a="$far" -v e="$edge" 'BEGIN{print a-e}'),$(awk -v a="$far" -v e="$edge" 'BEGIN{print a-e}') $radius,$radius"
    -fill "$white" -draw "polygon $(f 0.2),$(f 0.6) $(f 0.5),$(f 0.3) $(f 0.8),$(f 0.6) $(f "0.8-$d"),$(f "0.6+$d") $(f 0.5),$(f "0.3+$h") $(f "0.2+$d"),$(f "0.6+$d")")
  # The mark below: a triangle, a plain bar where a triangle would be a blur.
  if ((n <= 20)); then
    args+=(-stroke none -fill "$amber" -draw "rectangle $(f 0.375),$(f 0.72) $(f 0.625),$(f 0.8)")
  else
    args+=(-stroke none -fill "$amber" -draw "polygon $(f 0.36),$(f 0.8) $(f 0.5),$(f 0.64) $(f 0.64),$(f 0.8)")
  fi
  convert "${args[@]}" "PNG32:$work/$n.png"
}

for n in "${sizes[@]}"; do draw "$n"; done
# 256 px goes in as PNG, the others as bitmaps.
convert $(for n in "${sizes[@]}"; do echo "$work/$n.png"; done) "$out"
identify "$out"
