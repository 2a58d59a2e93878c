#!/usr/bin/env bash
# Cost of indexing a folder tree: `scan-start` of a 100,000-file tree (first
# scan into an empty index, then a rescan of the unchanged tree) next to
#   find ROOT -printf '%s %T@ %p\n' | sqlite3 .import   (the same facts, no index logic)
#   updatedb.plocate over the same tree                 (a file-name index builder)
# as ratios of medians of wall time and of processor time (user + system),
# with the ranges of the runs, the load before and after and the worker's peak
# resident sizes. Usage: bench/scan/run.sh [runs] [files] [tree folder]
# (build first: scripts/build.sh). Data lives in a temporary folder, removed at
# the end; a tree folder given is made once and kept, for the next run to reuse.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers sqlite3 updatedb.plocate
runs="${1:-3}"
files="${2:-100000}"
worker="$bin/SorvaneWorker"
bench_work "${TMPDIR:-/tmp}/tarvon-bench-scan-XXXXXX"

tree="${3:-$work/tree}"
if [ ! -f "$tree.made-$files" ]; then
  echo "== generating $files files..."
  rm -rf "$tree" && make_bench_tree "$tree" "$files" && touch "$tree.made-$files"
fi

printf '{"roots":[{"rootPath":"%s"}]}\n' "$tree" >"$work/roots.json"

# timed command...: one run's wall time in ms, its processor time (user +
# system, its children's included) in ms and its peak resident size in KiB,
# as "ms cpu_ms kib".
timed() {
  local t0 t1 fig
  t0=$(date +%s%N)
  fig=$(/usr/bin/time -f '%U %S %M' "$@" 2>&1 >/dev/null | tail -1)
  t1=$(date +%s%N)
  awk -v d=$(( (t1 - t0) / 1000 )) -v f="$fig" \
    'BEGIN {split(f, a, " "); printf "%.1f %.1f %d\n", d/1000, (a[1] + a[2]) * 1000, a[3]}'
}
# range: "min-max" of the numbers on standard input.
range() { sort -n | awk 'NR == 1 {a = $1} {b = $1} END {printf "%s-%s", a, b}'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# What decides the figures besides the code: the build's type (a Debug or
# unoptimised build runs the scan's own code several times slower), the
# index's page size, the SQLite library, and the file systems of the tree
# and of the index (whose folder also takes the scan's temporary files).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
echo "== build: $build (type ${build_type:-unknown}), SQLite $(sqlite3 --version 2>/dev/null | cut -d' ' -f1)"
echo "== tree on $(df --output=fstype "$tree" | tail -1), index on $(df --output=fstype "$work" | tail -1)"
echo "== load before: $(load) ($(nproc) processors)"
first=() rescan=() findimport=() plocate=() firstkb=() rescankb=()
firstcpu=() rescancpu=() findimportcpu=() plocatecpu=()
for ((i = 0; i < runs; i++)); do
  rm -f "$work"/index.db* "$work"/find.db "$work"/plocate.db
  "$worker" roots-save --request "$work/roots.json" --response "$work/roots-out.json" --db "$work/index.db" >/dev/null
  sync
  read -r ms cpu kb < <(timed "$worker" scan-start --db "$work/index.db")
  first+=("$ms") firstcpu+=("$cpu") firstkb+=("$kb")
  read -r ms cpu kb < <(timed "$worker" scan-start --db "$work/index.db")
  rescan+=("$ms") rescancpu+=("$cpu") rescankb+=("$kb")
  if have_peer sqlite3; then
    read -r ms cpu kb < <(timed sh -c "find '$tree' -printf '%s %T@ %p\n' >'$work/list.txt' && \
      sqlite3 '$work/find.db' 'CREATE TABLE f (line TEXT)' '.separator \"\t\"' '.import $work/list.txt f'")
    findimport+=("$ms") findimportcpu+=("$cpu")
  fi
  if have_peer updatedb.plocate; then
    read -r ms cpu kb < <(timed updatedb.plocate -U "$tree" -o "$work/plocate.db" --require-visibility no)
    plocate+=("$ms") plocatecpu+=("$cpu")
  fi
done
echo "== load after: $(load)"
f=$(printf '%s\n' "${first[@]}" | median 1)
r=$(printf '%s\n' "${rescan[@]}" | median 1)
fc=$(printf '%s\n' "${firstcpu[@]}" | median 1)
rc=$(printf '%s\n' "${rescancpu[@]}" | median 1)
have_peer sqlite3 && echo "items indexed: $(sqlite3 "$work/index.db" "SELECT COUNT(*) FROM fs_item"), index page size $(sqlite3 "$work/index.db" "PRAGMA page_size") bytes"
# peers aim ms cpu_ms: the comparisons of one line with the peers that ran,
# wall time and processor time each.
peers() {
  local line="" pw pc
  if [ ${#findimport[@]} -gt 0 ]; then
    pw=$(printf '%s\n' "${findimport[@]}" | median 1)
    pc=$(printf '%s\n' "${findimportcpu[@]}" | median 1)
    line+=$'\n'"    find+import       ${pw} ms (cpu ${pc} ms)   ratio $(ratio "$2" "$pw")x wall (aim: within $1), $(ratio "$3" "$pc")x cpu"
  fi
  if [ ${#plocate[@]} -gt 0 ]; then
    pw=$(printf '%s\n' "${plocate[@]}" | median 1)
    pc=$(printf '%s\n' "${plocatecpu[@]}" | median 1)
    line+=$'\n'"    updatedb.plocate  ${pw} ms (cpu ${pc} ms)   ratio $(ratio "$2" "$pw")x wall, $(ratio "$3" "$pc")x cpu"
  fi
  echo "$line"
}
echo "first scan:  ${f} ms (cpu ${fc} ms; wall range $(printf '%s\n' "${first[@]}" | range))$(peers 3x "$f" "$fc")"
echo "rescan:      ${r} ms (cpu ${rc} ms; wall range $(printf '%s\n' "${rescan[@]}" | range))$(peers 2x "$r" "$rc")"
if [ ${#findimport[@]} -gt 0 ]; then
  echo "find+import: wall range $(printf '%s\n' "${findimport[@]}" | range) ms"
fi
echo "peak resident size: first scan $(printf '%s\n' "${firstkb[@]}" | median 0) KiB, rescan $(printf '%s\n' "${rescankb[@]}" | median 0) KiB (medians)"
