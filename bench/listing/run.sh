#!/usr/bin/env bash
# Listing a big folder (100,000 entries unless given): the router next to
# `find DIR -maxdepth 1 -printf '%s %T@ %f\n'` (aim: within 1x), and a full
# pane population next to `ls -l` (aim: within 2x), run in turn; then how long
# a pane opening the folder takes to show it and the longest wait of its
# event loop meanwhile (aim: under 100 ms). Medians of several runs, warm
# caches for all. The folder is made here and removed afterwards.
# Usage: bench/listing/run.sh [entries] [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
entries="${1:-100000}"
runs="${2:-7}"
bench_peers find ls python3
bench_work
dir="$work/big"
# One in a hundred entries a folder, fifty files with data, the rest empty
# files; names from the entry's number, so any count gives distinct names.
python3 - "$dir" "$entries" <<'PY'
import os, sys
folder, entries = sys.argv[1], int(sys.argv[2])
os.mkdir(folder)
folders = entries // 100
for i in range(1, folders + 1):
    os.mkdir(os.path.join(folder, "folder%05d" % i))
sized = min(50, entries - folders)
for i in range(1, sized + 1):
    with open(os.path.join(folder, "sized-%d.bin" % i), "wb") as f:
        f.write(bytes(i * 1000))
for i in range(1, entries - folders - sized + 1):
    os.close(os.open(os.path.join(folder, "file-%07d.txt" % i), os.O_CREAT | os.O_WRONLY, 0o644))
PY

# Ours, find and ls in turn, runs times over.
routers=() panes=() finds=() lss=() showns=() gaps=()
for ((i = 0; i < runs; i++)); do
  out="$(QT_QPA_PLATFORM=offscreen "$bin/bench_listing" "$dir" 1)"
  count=$(awk '$1 == "entries" {print $2}' <<<"$out")
  routers+=("$(awk '$1 == "router" {print $2}' <<<"$out")")
  panes+=("$(awk '$1 == "pane" {print $2}' <<<"$out")")
  showns+=("$(awk '$1 == "shown" {print $2}' <<<"$out")")
  gaps+=("$(awk '$1 == "gap" {print $2}' <<<"$out")")
  have_peer find && finds+=("$(ms_of find "$dir" -maxdepth 1 -printf '%s %T@ %f\n')")
  have_peer ls && lss+=("$(ms_of ls -l "$dir")")
done
router=$(printf '%s\n' "${routers[@]}" | median 1)
pane=$(printf '%s\n' "${panes[@]}" | median 1)
echo "folder of $count entries (parent link included), median of $runs runs"
if [ ${#finds[@]} -gt 0 ]; then
  find_ms=$(printf '%s\n' "${finds[@]}" | median 1)
  echo "router listing: ${router} ms   find -printf: ${find_ms} ms   ratio $(ratio "$router" "$find_ms")x (aim: within 1x)"
else
  echo "router listing: ${router} ms   (find not found: no comparison)"
fi
if [ ${#lss[@]} -gt 0 ]; then
  ls_ms=$(printf '%s\n' "${lss[@]}" | median 1)
  echo "pane population: ${pane} ms   ls -l: ${ls_ms} ms   ratio $(ratio "$pane" "$ls_ms")x (aim: within 2x)"
else
  echo "pane population: ${pane} ms   (ls not found: no comparison)"
fi
shown=$(printf '%s\n' "${showns[@]}" | median 1)
gap=$(printf '%s\n' "${gaps[@]}" | sort -n | tail -1)
echo "pane opening the folder: shown after ${shown} ms, longest event-loop wait ${gap} ms (aim: under 100 ms)"
