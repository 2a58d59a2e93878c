#!/usr/bin/env bash
# Cost of taking a version: `VorrelWorker version-create` of a generated tree
# next to `cp -r` of the same tree on the same disk, as ratios of medians.
#   large: 10,000 files of mixed sizes, about 1 GB in all
#   small: 100,000 small files
# Usage: bench/versions/run.sh [runs] [large|small|all]   (build first: scripts/build.sh)
# The data lives in a temporary folder next to the build (same disk as the
# store and the copies) and is removed at the end, also on failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARVON_BUILD_DIR:-$root/build}"
bin="$build/bin"
runs="${1:-5}"
which_trees="${2:-all}"
work="$(mktemp -d "$build/bench-versions.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/appdata"

# make_tree <folder> <files> <size-kind>: files spread over nested folders of
# 100 files each; sizes from a fixed pseudo-random sequence so every run of
# the benchmark copies the same bytes.
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
folder, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20261213)
block = os.urandom(1 << 20)
def size():
    if kind == "small":
        return rng.randint(100, 4000)
    # mixed: many small files, some medium, a few large; mean about 100 KB
    r = rng.random()
    if r < 0.60: return rng.randint(1000, 16000)
    if r < 0.95: return rng.randint(16000, 200000)
    return rng.randint(700000, 1300000)
total = 0
for i in range(count):
    d = os.path.join(folder, "d%03d" % (i // 1000), "e%02d" % ((i // 100) % 10))
    os.makedirs(d, exist_ok=True)
    n = size()
    with open(os.path.join(d, "f%06d.bin" % i), "wb") as f:
        left = n
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= min(left, len(block))
    total += n
print("%d files, %.1f MB" % (count, total / 1e6))
PY
}

median() { sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}'; }

now() { date +%s.%N; }

bench_tree() {  # <name> <files> <size-kind> <aim>
  local name="$1" tree="$work/$1-tree"
  echo "== $name: generating..."
  make_tree "$tree" "$2" "$3"
  printf '{"branchName":"main","versionNumber":"1","targets":["%s"]}\n' "$tree" >"$work/request.json"
  sync
  local worker_times=() cp_times=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/db" "$work/cp-copy"; sync
    local t0 t1
    t0=$(now)
    "$bin/VorrelWorker" version-create --request "$work/request.json" --response "$work/response.json" \
      --db "$work/db/versioning.db" >/dev/null
    t1=$(now)
    grep -q '"success": true' "$work/response.json"
    worker_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
    rm -rf "$work/db"; sync
    t0=$(now)
    cp -r "$tree" "$work/cp-copy"
    t1=$(now)
    cp_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
    rm -rf "$work/cp-copy"
  done
  local w c
  w=$(printf '%s\n' "${worker_times[@]}" | median)
  c=$(printf '%s\n' "${cp_times[@]}" | median)
  echo "$name: version-create ${w} s   cp -r ${c} s   ratio $(awk -v a="$w" -v b="$c" 'BEGIN {printf "%.2f", a / b}')x (aim: within $4x)"
  rm -rf "$tree"
}

case "$which_trees" in
  large) bench_tree large 10000 mixed 1.3 ;;
  small) bench_tree small 100000 small 1.5 ;;
  *) bench_tree large 10000 mixed 1.3; bench_tree small 100000 small 1.5 ;;
esac
