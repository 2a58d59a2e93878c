#!/usr/bin/env bash
# Cost of one file-search worker run: `SorvaneWorker scan-status` on a fresh
# index next to the sqlite3 CLI reading the same row, as a ratio of medians.
# Usage: bench/worker-run/run.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${TARVON_BUILD_DIR:-$root/build}/bin"
runs="${1:-101}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/appdata"
db="$work/index.db"

median_ms() {  # runs the command $runs times, prints the median wall time in ms
  local times=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]/1000}'
}

for worker in SorvaneWorker OrdaneWorker; do
  rm -f "$db"*
  "$bin/$worker" init-schema --db "$db"
  w=$(median_ms "$bin/$worker" scan-status --response "$work/scan.json" --db "$db")
  s=$(median_ms sqlite3 "$db" "select * from fs_scan_state")
  ratio=$(awk -v a="$w" -v b="$s" 'BEGIN {printf "%.2f", a/b}')
  echo "$worker scan-status: ${w} ms   sqlite3 select: ${s} ms   ratio ${ratio}x (aim: within 3x)"
done
