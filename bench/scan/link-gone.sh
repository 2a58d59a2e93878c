#!/usr/bin/env bash
# What scans cost once a link through which many files were tagged is gone:
# NAMES files named index.html under Xsite/dNNNN/ and as many other files
# of that name under B/site/dNNNN/, A/l a link to Xsite, roots A and B;
# scanned, every file tagged through A/l (one metadata-save), the link
# removed. Then three scans are timed (the first hands over what the walk
# left missing; the later ones find nothing new to hand over), and a
# metadata-save made DELAY seconds into a fourth scan: its time and whether
# it got in (it must, however long the scan holds the index, within the
# save's busy time of 15 s). Medians of the runs, with their ranges.
# With OTHER_LINK=1, B/x is a second link to Xsite, so that the first scan
# after A/l went hands every tagged file over to its item under B/x, and
# the save goes into that scan.
# Usage: bench/scan/link-gone.sh [runs] [names] [delay s]   (build first:
# scripts/build.sh SorvaneWorker; defaults: 5 runs, 2,000 names, 1 s).
# TARVON_BUILD_DIR=<another build> times that build's worker instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
runs="${1:-5}"
names="${2:-2000}"
delay="${3:-1}"
worker="$bin/SorvaneWorker"
bench_work "${TMPDIR:-/tmp}/tarvon-bench-scan-link-XXXXXX"
load() { cut -d' ' -f1-3 /proc/loadavg; }
# One scan-start's wall time in ms.
scan_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$worker" scan-start --db "$work/index.db" >/dev/null
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
echo "== worker: $worker, $names names${OTHER_LINK:+, OTHER_LINK=$OTHER_LINK}, load before: $(load) ($(nproc) processors)"
first=() s1=() s2=() s3=() save=() saved=0
for ((run = 0; run < runs; run++)); do
  rm -rf "$work/t" "$work"/index.db* "$work"/*.json
  python3 - "$work" "$names" <<'PY'
import json, os, sys
work, n = sys.argv[1], int(sys.argv[2])
for top in ("t/Xsite", "t/B/site"):
    for i in range(n):
        d = os.path.join(work, top, "d%04d" % i)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "index.html"), "w") as f:
            f.write("<p>%s %d</p>\n" % (top, i))
os.makedirs(os.path.join(work, "t/A"), exist_ok=True)
os.symlink("../Xsite", os.path.join(work, "t/A/l"))
if os.environ.get("OTHER_LINK") == "1":
    os.symlink("../Xsite", os.path.join(work, "t/B/x"))
json.dump({"roots": [{"rootPath": os.path.join(work, "t/A")}, {"rootPath": os.path.join(work, "t/B")}]},
          open(os.path.join(work, "roots.json"), "w"))
def save(paths, tag):
    keep = {k: {"mode": "keep", "value": v} for k, v in
            {"description": "", "notes": "", "keywords": "", "category": "", "importance": 0, "isFavorite": False}.items()}
    return {"paths": paths, "fields": keep, "tags": {"replace": False, "set": [], "add": [tag], "remove": []},
            "newCustomFields": [], "customFieldChanges": []}
json.dump(save([os.path.join(work, "t/A/l/d%04d/index.html" % i) for i in range(n)], "through-link"),
          open(os.path.join(work, "tag.json"), "w"))
json.dump(save([os.path.join(work, "t/B/site/d0000/index.html")], "during-scan"),
          open(os.path.join(work, "during.json"), "w"))
PY
  "$worker" roots-save --request "$work/roots.json" --response "$work/roots-out.json" --db "$work/index.db" >/dev/null
  sync
  first+=("$(scan_ms)")
  "$worker" metadata-save --request "$work/tag.json" --response "$work/tagged.json" --db "$work/index.db" >/dev/null
  rm "$work/t/A/l"
  if [ "${OTHER_LINK:-0}" = 1 ]; then
    # The save goes into the scan that hands the files over.
    t0=$(date +%s%N)
    "$worker" scan-start --db "$work/index.db" >/dev/null &
    scan=$!
  else
    s1+=("$(scan_ms)")
  fi
  if [ "${OTHER_LINK:-0}" != 1 ]; then
    s2+=("$(scan_ms)") s3+=("$(scan_ms)")
    "$worker" scan-start --db "$work/index.db" >/dev/null &
    scan=$!
  fi
  sleep "$delay"
  t0=$(date +%s%N)
  if "$worker" metadata-save --request "$work/during.json" --response "$work/during-out.json" \
    --db "$work/index.db" >/dev/null 2>"$work/during.err" && grep -q '"success": *true' "$work/during-out.json"; then
    saved=$((saved + 1))
  else
    echo "the save $delay s into a scan failed: $(cat "$work/during.err")" >&2
  fi
  t1=$(date +%s%N)
  save+=($(( (t1 - t0) / 1000000 )))
  wait "$scan"
  if [ "${OTHER_LINK:-0}" = 1 ]; then
    s1+=($(( ($(date +%s%N) - t0) / 1000000 ))) s2+=("$(scan_ms)") s3+=("$(scan_ms)")
  fi
done
echo "== load after: $(load)"
line() { printf '%-34s %8s ms  (range %s)\n' "$1" "$(printf '%s\n' "${@:2}" | median 0)" "$(printf '%s\n' "${@:2}" | range)"; }
range() { sort -n | awk 'NR == 1 {a = $1} {b = $1} END {printf "%s-%s", a, b}'; }
line "first scan" "${first[@]}"
line "scan 1 after the link went" "${s1[@]}"
line "scan 2" "${s2[@]}"
line "scan 3" "${s3[@]}"
line "save $delay s into scan $([ "${OTHER_LINK:-0}" = 1 ] && echo 1 || echo 4)" "${save[@]}"
echo "saves that got in: $saved of $runs"
if [ "${OTHER_LINK:-0}" = 1 ]; then
  echo "tagged through B/x after the last run: $(sqlite3 "$work/index.db" "SELECT COUNT(*) FROM fs_item_tag it JOIN fs_item i ON i.id = it.item_id WHERE i.display_path LIKE '%/t/B/x/%' AND i.is_missing = 0") of $names"
fi
