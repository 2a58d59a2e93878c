#!/bin/bash
# Pagelume's memory for a very large picture: a 20,000 x 20,000 PNG (or
# WIDTH HEIGHT) shown; shown and cropped to 16:9; shown, cropped and saved;
# each in a process of its own. Prints the window's own steps and
# /usr/bin/time's peak resident size. Usage: bench/viewer/run.sh [WIDTH HEIGHT]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
width="${1:-20000}"
height="${2:-$width}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
picture="$work/big.png"
python3 "$root/bench/viewer/make-png.py" "$picture" "$width" "$height"
echo "== $(basename "$picture"): ${width} x ${height}, $(stat -c %s "$picture") bytes"
export QT_QPA_PLATFORM=offscreen
export LOCALAPPDATA="$work/appdata" XDG_CONFIG_HOME="$work/config"
for run in show crop save; do
  echo "== $run"
  /usr/bin/time -v "$build/bench/bench_viewer_edit" "$picture" "$run" 2>"$work/time.txt"
  grep -E "Maximum resident|Elapsed \(wall" "$work/time.txt"
done
