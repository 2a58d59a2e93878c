#!/usr/bin/env bash
# Cost of taking a version: `VorrelWorker version-create` of a generated tree
# next to `cp -r` of the same tree on the same disk, and next to `cp -r; sync`
# (a version is on the disk when the run ends, as the copy is only after the
# sync), as medians of wall and CPU (user + system) time of each side and
# their ratios; runs taken in turn, the file system flushed before each.
#   large: 10,000 files of mixed sizes, about 1 GB in all
#   small: 100,000 small files
#   8k:    10,000 files of 8 KB
#   doc:   /usr/share/doc as it is on this machine (read in place, not generated)
# Usage: bench/versions/run.sh [runs] [large|small|8k|doc|all]   (build first: scripts/build.sh)
# The data lives in a temporary folder next to the build (same disk as the
# store and the copies) and is removed at the end, also on failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers cp python3
runs="${1:-5}"
which_trees="${2:-all}"

source "$root/bench/versions/tree.sh"
bench_setup versions

bench_tree() {  # <name> <files> <size-kind> <aim>
  local tree="$work/$1-tree"
  echo "== $1: generating..."
  make_tree "$tree" "$2" "$3"
  bench_folder "$1" "$tree" "$4"
  rm -rf "$tree"
}

bench_folder() {  # <name> <folder> <aim>
  local name="$1" tree="$2"
  printf '{"branchName":"main","versionNumber":"1","targets":["%s"]}\n' "$tree" >"$work/request.json"
  local ours="" peer="" synced="" i
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/db" "$work/cp-copy"
    ours+="$(time_run "$bin/VorrelWorker" version-create --request "$work/request.json" --response "$work/response.json" \
      --db "$work/db/versioning.db")"$'\n'
    grep -q '"success": true' "$work/response.json"
    rm -rf "$work/db"
    peer+="$(time_run cp -r "$tree" "$work/cp-copy")"$'\n'
    rm -rf "$work/cp-copy"
    synced+="$(time_run cp_sync "$tree" "$work/cp-copy")"$'\n'
    rm -rf "$work/cp-copy"
  done
  side_by_side "$name" "$3" version-create "$ours" "cp -r" "$peer" "cp -r; sync" "$synced"
}

echo "== $runs runs each, in turn; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
case "$which_trees" in
  large) bench_tree large 10000 mixed 1.1 ;;
  small) bench_tree small 100000 small 1.1 ;;
  8k) bench_tree 8k 10000 8k 1.1 ;;
  doc) bench_folder doc /usr/share/doc 1.1 ;;
  *) bench_tree large 10000 mixed 1.1; bench_tree small 100000 small 1.1; bench_tree 8k 10000 8k 1.1
     bench_folder doc /usr/share/doc 1.1 ;;
esac
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
