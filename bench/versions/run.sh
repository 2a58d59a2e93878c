#!/usr/bin/env bash
# Cost of taking a version: `VorrelWorker version-create` of a generated tree
# next to `cp -r` of the same tree on the same disk, and next to `cp -r; sync`
# (a version is on the disk when the run ends, as the copy is only after the
# sync), as ratios of medians.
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
  sync
  local worker_times=() cp_times=() sync_times=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/db" "$work/cp-copy"; sync
    local t0 t1
    t0=$(now)
    "$bin/VorrelWorker" version-create --request "$work/request.json" --response "$work/response.json" \
      --db "$work/db/versioning.db" >/dev/null
    t1=$(now)
    grep -q '"success": true' "$work/response.json"
    worker_times+=("$(elapsed "$t0" "$t1")")
    rm -rf "$work/db"; sync
    t0=$(now)
    cp -r "$tree" "$work/cp-copy"
    t1=$(now)
    cp_times+=("$(elapsed "$t0" "$t1")")
    rm -rf "$work/cp-copy"; sync
    sync_times+=("$(time_cp_sync "$tree" "$work/cp-copy")")
    rm -rf "$work/cp-copy"
  done
  local w c s
  w=$(printf '%s\n' "${worker_times[@]}" | median)
  c=$(printf '%s\n' "${cp_times[@]}" | median)
  s=$(printf '%s\n' "${sync_times[@]}" | median)
  echo "$name: version-create ${w} s   cp -r ${c} s (ratio $(ratio "$w" "$c")x)   cp -r; sync ${s} s" \
    "(ratio $(ratio "$w" "$s")x, aim: within $3x)"
}

case "$which_trees" in
  large) bench_tree large 10000 mixed 1.0 ;;
  small) bench_tree small 100000 small 1.0 ;;
  8k) bench_tree 8k 10000 8k 1.0 ;;
  doc) bench_folder doc /usr/share/doc 1.0 ;;
  *) bench_tree large 10000 mixed 1.0; bench_tree small 100000 small 1.0; bench_tree 8k 10000 8k 1.0
     bench_folder doc /usr/share/doc 1.0 ;;
esac
