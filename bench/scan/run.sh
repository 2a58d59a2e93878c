#!/usr/bin/env bash
# Cost of indexing a folder tree: `scan-start` of a 100,000-file tree (first
# scan into an empty index, then a rescan of the unchanged tree) next to
#   find ROOT -printf '%s %T@ %p\n' | sqlite3 .import   (the same facts, no index logic)
#   updatedb.plocate over the same tree                 (a file-name index builder)
# as ratios of medians, with the ranges of the runs and the worker's peak
# resident sizes. Usage: bench/scan/run.sh [runs] [files]
# (build first: scripts/build.sh). Data lives in a temporary folder, removed at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers sqlite3 updatedb.plocate
runs="${1:-3}"
files="${2:-100000}"
worker="$bin/SorvaneWorker"
bench_work "${TMPDIR:-/tmp}/tarvon-bench-scan-XXXXXX"

echo "== generating $files files..."
make_bench_tree "$work/tree" "$files"

printf '{"roots":[{"rootPath":"%s"}]}\n' "$work/tree" >"$work/roots.json"

# ms_kb_of command...: the wall time in ms and the peak resident size in KiB
# of one run, as "ms kib".
ms_kb_of() {
  local t0 t1 kb
  t0=$(date +%s%N)
  kb=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
  t1=$(date +%s%N)
  awk -v d=$(( (t1 - t0) / 1000 )) -v k="$kb" 'BEGIN {printf "%.1f %d\n", d/1000, k}'
}
# range: "min-max" of the numbers on standard input.
range() { sort -n | awk 'NR == 1 {a = $1} {b = $1} END {printf "%s-%s", a, b}'; }

first=() rescan=() findimport=() plocate=() firstkb=() rescankb=()
for ((i = 0; i < runs; i++)); do
  rm -f "$work"/index.db* "$work"/find.db "$work"/plocate.db
  "$worker" roots-save --request "$work/roots.json" --response "$work/roots-out.json" --db "$work/index.db" >/dev/null
  sync
  read -r ms kb < <(ms_kb_of "$worker" scan-start --db "$work/index.db")
  first+=("$ms") firstkb+=("$kb")
  read -r ms kb < <(ms_kb_of "$worker" scan-start --db "$work/index.db")
  rescan+=("$ms") rescankb+=("$kb")
  if have_peer sqlite3; then
    findimport+=("$(ms_of sh -c "find '$work/tree' -printf '%s %T@ %p\n' >'$work/list.txt' && \
      sqlite3 '$work/find.db' 'CREATE TABLE f (line TEXT)' '.separator \"\t\"' '.import $work/list.txt f'")")
  fi
  if have_peer updatedb.plocate; then
    plocate+=("$(ms_of updatedb.plocate -U "$work/tree" -o "$work/plocate.db" --require-visibility no)")
  fi
done
f=$(printf '%s\n' "${first[@]}" | median 1)
r=$(printf '%s\n' "${rescan[@]}" | median 1)
have_peer sqlite3 && echo "items indexed: $(sqlite3 "$work/index.db" "SELECT COUNT(*) FROM fs_item")"
# peers name ms: the comparisons of one line with the peers that ran.
peers() {
  local line=""
  if [ ${#findimport[@]} -gt 0 ]; then
    fi=$(printf '%s\n' "${findimport[@]}" | median 1)
    line+="   find+import ${fi} ms   ratio $(ratio "$2" "$fi")x (aim: within $1)"
  fi
  if [ ${#plocate[@]} -gt 0 ]; then
    pl=$(printf '%s\n' "${plocate[@]}" | median 1)
    line+="   updatedb.plocate ${pl} ms   ratio $(ratio "$2" "$pl")x"
  fi
  echo "$line"
}
echo "first scan:  ${f} ms (range $(printf '%s\n' "${first[@]}" | range))$(peers 4x "$f")"
echo "rescan:      ${r} ms (range $(printf '%s\n' "${rescan[@]}" | range))$(peers 2x "$r")"
if [ ${#findimport[@]} -gt 0 ]; then
  echo "find+import: range $(printf '%s\n' "${findimport[@]}" | range) ms"
fi
echo "peak resident size: first scan $(printf '%s\n' "${firstkb[@]}" | median 0) KiB, rescan $(printf '%s\n' "${rescankb[@]}" | median 0) KiB (medians)"
