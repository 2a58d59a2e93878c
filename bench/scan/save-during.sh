#!/usr/bin/env bash
# How long a metadata save waits when a first scan is under way (aim: under
# 1 s at any point of the scan): for each delay, a first scan of a fresh
# index of the tree is started, and a `metadata-save` adding a tag to one of
# its files is timed that many seconds into it; the scan's own time is given
# beside, so a save that sent the scan down a slower road shows. A delay
# past the scan's end times a save with no scan running, for comparison.
# With SAVE_FILES=n the save tags n files, the last of n folders spread
# evenly over the tree (a save through many folders; default 1: the last
# file of the last folder).
# Usage: bench/scan/save-during.sh [files] [delays...]   (build first:
# scripts/build.sh; defaults: 150,000 files, delays 0.5 1 2 3 4 s)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
files="${1:-150000}"
shift || true
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(0.5 1 2 3 4)
worker="$bin/SorvaneWorker"
bench_work "${TMPDIR:-/tmp}/tarvon-bench-scan-save-XXXXXX"
tree="$work/tree"
echo "== generating $files files..."
make_bench_tree "$tree" "$files"
printf '{"roots":[{"rootPath":"%s"}]}\n' "$tree" >"$work/roots.json"
# The last file of each of n folders spread evenly, the last folder's among
# them (the last the load reaches).
targets="$(find "$tree" -type f | sort | awk -F/ '{d=$0; sub("/[^/]*$", "", d); last[d]=$0} END {for (d in last) print last[d]}' |
  sort | awk -v n="${SAVE_FILES:-1}" '{f[NR]=$0} END {for (i = 1; i <= n; i++) print f[int(NR - (i - 1) * NR / n)]}')"
python3 - "$work/save.json" $targets <<'PY'
import json, sys
kept = {"description": "", "notes": "", "keywords": "", "category": "", "importance": 0, "isFavorite": False}
json.dump({"paths": sys.argv[2:],
           "fields": {k: {"mode": "keep", "value": v} for k, v in kept.items()},
           "tags": {"replace": False, "set": [], "add": ["during-scan"], "remove": []},
           "newCustomFields": [], "customFieldChanges": []}, open(sys.argv[1], "w"))
PY
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "== build: $build, load before: $(load) ($(nproc) processors)"
printf '%-8s %12s %12s %10s\n' "delay s" "save ms" "save cpu ms" "scan ms"
for delay in "${delays[@]}"; do
  rm -f "$work"/index.db*
  "$worker" roots-save --request "$work/roots.json" --response "$work/roots-out.json" --db "$work/index.db" >/dev/null
  sync
  t0=$(date +%s%N)
  "$worker" scan-start --db "$work/index.db" >/dev/null &
  scan=$!
  sleep "$delay"
  s0=$(date +%s%N)
  fig=$(/usr/bin/time -f '%U %S' "$worker" metadata-save --request "$work/save.json" --response "$work/saved.json" \
    --db "$work/index.db" 2>&1 >/dev/null | tail -1) || { echo "the save failed: $fig" >&2; exit 1; }
  s1=$(date +%s%N)
  wait "$scan"
  t1=$(date +%s%N)
  grep -q '"success": *true' "$work/saved.json" || { echo "the save failed:" >&2; cat "$work/saved.json" >&2; exit 1; }
  awk -v d="$delay" -v s=$(( (s1 - s0) / 1000000 )) -v f="$fig" -v t=$(( (t1 - t0) / 1000000 )) \
    'BEGIN {split(f, a, " "); printf "%-8s %12d %12d %10d\n", d, s, (a[1] + a[2]) * 1000, t}'
done
echo "== load after: $(load)"
