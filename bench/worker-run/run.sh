#!/usr/bin/env bash
# Cost of one file-search worker run: `SorvaneWorker scan-status` on a fresh
# index next to the sqlite3 CLI reading the same row, as a ratio of medians.
# Usage: bench/worker-run/run.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers sqlite3
runs="${1:-101}"
bench_work
export LOCALAPPDATA="$work/appdata"
db="$work/index.db"

for worker in SorvaneWorker OrdaneWorker; do
  rm -f "$db"*
  "$bin/$worker" init-schema --db "$db"
  w=$(median_ms "$runs" "$bin/$worker" scan-status --response "$work/scan.json" --db "$db")
  s=$(median_ms "$runs" sqlite3 "$db" "select * from fs_scan_state")
  echo "$worker scan-status: ${w} ms   sqlite3 select: ${s} ms   ratio $(ratio "$w" "$s")x (aim: within 3x)"
done
