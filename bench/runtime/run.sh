#!/usr/bin/env bash
# The background runtime over a 100,000-file root (the tree of bench/scan, of
# files no extractor takes, so that no extraction backlog blurs the figures):
#   idle CPU: the runtime's own CPU time over 60 s once its first pass is
#             done and nothing changes (aim: under 2 % of one core);
#   write-to-index: from writing a new file into the tree to its fs_item row
#             (median of several writes; aim: a few seconds at most).
# Usage: bench/runtime/run.sh [idle-seconds] [files] [writes]
# (build first: scripts/build.sh). Data lives in a temporary folder, removed at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers sqlite3 python3
idle="${1:-60}"
files="${2:-100000}"
writes="${3:-5}"
worker="$root/build/bin/SorvaneWorker"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvon-bench-runtime-XXXXXX")"
runtime_pid=""
cleanup() {
  [ -n "$runtime_pid" ] && kill "$runtime_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== generating $files files..."
make_bench_tree "$work/tree" "$files" .bin
db="$work/index.db"
printf '{"roots":[{"rootPath":"%s"}]}\n' "$work/tree" >"$work/roots.json"
"$worker" roots-save --request "$work/roots.json" --response "$work/roots-out.json" --db "$db" >/dev/null
sql() { sqlite3 -cmd '.timeout 15000' "$db" "$1"; }
# CPU seconds (user + system) a process has used so far.
cpu_s() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }

echo "== first pass..."
t0=$(now)
"$worker" runtime-start --db "$db" >/dev/null 2>&1 &
runtime_pid=$!
until [ "$(sql "SELECT COUNT(*) FROM fs_item" 2>/dev/null || echo 0)" -ge "$files" ] &&
  [ "$(sql "SELECT extraction_pending_count = 0 AND queue_count = 0 FROM fs_runtime_state")" = 1 ]; do
  sleep 1
done
echo "first pass: $(awk -v s="$(elapsed "$t0" "$(now)")" 'BEGIN {printf "%.1f", s}') s"
sleep 10  # any reconcile that follows the first pass

echo "== idle for $idle s..."
c0=$(cpu_s "$runtime_pid")
sleep "$idle"
c1=$(cpu_s "$runtime_pid")
runtime_pct=$(awk -v a="$c0" -v b="$c1" -v s="$idle" 'BEGIN {printf "%.2f", (b - a) * 100 / s}')

echo "== write-to-index, $writes writes..."
latencies=()
for ((i = 0; i < writes; i++)); do
  name="written-$i.txt"
  t0=$(now)
  echo "new $i" >"$work/tree/d005/e050/$name"
  until [ "$(sql "SELECT COUNT(*) FROM fs_item WHERE file_name = '$name'")" = 1 ]; do sleep 0.02; done
  latencies+=("$(awk -v s="$(elapsed "$t0" "$(now)")" 'BEGIN {printf "%.0f", s * 1000}')")
  sleep 2
done
lat=$(printf '%s\n' "${latencies[@]}" | median 0)
"$worker" runtime-stop --db "$db"
wait "$runtime_pid" || true
runtime_pid=""

echo "idle CPU:       runtime ${runtime_pct} % of a core over ${idle} s (aim: under 2 %)"
echo "write-to-index: median ${lat} ms over ${writes} writes (each: ${latencies[*]} ms)"
