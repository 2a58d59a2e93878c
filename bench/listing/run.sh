#!/usr/bin/env bash
# Listing a folder of 100,000 entries: the router next to
# `find DIR -maxdepth 1 -printf '%s %T@ %f\n'` (aim: within 1.5x), and a full
# pane population next to `ls -l` (aim: within 2x). Medians of several runs,
# warm caches for all. The folder is made here and removed afterwards.
# Usage: bench/listing/run.sh [entries] [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
entries="${1:-100000}"
runs="${2:-7}"
bench_work
dir="$work/big"
mkdir "$dir"
(cd "$dir" && seq -f 'folder%05g' 1 $((entries / 100)) | xargs mkdir &&
  seq -f 'file-%06g.txt' 1 $((entries - entries / 100)) | xargs touch &&
  for i in $(seq 1 50); do head -c $((i * 1000)) /dev/zero > "sized-$i.bin"; done)

out="$(QT_QPA_PLATFORM=offscreen "$bin/bench_listing" "$dir" "$runs")"
count=$(awk '$1 == "entries" {print $2}' <<<"$out")
router=$(awk '$1 == "router" {print $2}' <<<"$out")
pane=$(awk '$1 == "pane" {print $2}' <<<"$out")
find_ms=$(median_ms "$runs" find "$dir" -maxdepth 1 -printf '%s %T@ %f\n')
ls_ms=$(median_ms "$runs" ls -l "$dir")
echo "folder of $count entries (parent link included), median of $runs runs"
echo "router listing: ${router} ms   find -printf: ${find_ms} ms   ratio $(ratio "$router" "$find_ms")x (aim: within 1.5x)"
echo "pane population: ${pane} ms   ls -l: ${ls_ms} ms   ratio $(ratio "$pane" "$ls_ms")x (aim: within 2x)"
