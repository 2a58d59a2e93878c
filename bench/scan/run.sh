#!/usr/bin/env bash
# Cost of indexing a folder tree: `scan-start` of a 100,000-file tree (first
# scan into an empty index, then a rescan of the unchanged tree) next to
#   find ROOT -printf '%s %T@ %p\n' | sqlite3 .import   (the same facts, no index logic)
#   updatedb.plocate over the same tree                 (a file-name index builder)
# as ratios of medians. Usage: bench/scan/run.sh [runs] [files]
# (build first: scripts/build.sh). Data lives in a temporary folder, removed at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
runs="${1:-3}"
files="${2:-100000}"
worker="$bin/SorvaneWorker"
bench_work "${TMPDIR:-/tmp}/tarvon-bench-scan-XXXXXX"

echo "== generating $files files..."
make_bench_tree "$work/tree" "$files"

printf '{"roots":[{"rootPath":"%s"}]}\n' "$work/tree" >"$work/roots.json"

first=() rescan=() findimport=() plocate=()
for ((i = 0; i < runs; i++)); do
  rm -f "$work"/index.db* "$work"/find.db "$work"/plocate.db
  "$worker" roots-save --request "$work/roots.json" --response "$work/roots-out.json" --db "$work/index.db" >/dev/null
  sync
  first+=("$(ms_of "$worker" scan-start --db "$work/index.db")")
  rescan+=("$(ms_of "$worker" scan-start --db "$work/index.db")")
  findimport+=("$(ms_of sh -c "find '$work/tree' -printf '%s %T@ %p\n' >'$work/list.txt' && \
    sqlite3 '$work/find.db' 'CREATE TABLE f (line TEXT)' '.separator \"\t\"' '.import $work/list.txt f'")")
  plocate+=("$(ms_of updatedb.plocate -U "$work/tree" -o "$work/plocate.db" --require-visibility no)")
done
items=$(sqlite3 "$work/index.db" "SELECT COUNT(*) FROM fs_item")
f=$(printf '%s\n' "${first[@]}" | median 1)
r=$(printf '%s\n' "${rescan[@]}" | median 1)
fi=$(printf '%s\n' "${findimport[@]}" | median 1)
pl=$(printf '%s\n' "${plocate[@]}" | median 1)
echo "items indexed: $items"
echo "first scan:  ${f} ms   find+import ${fi} ms   ratio $(ratio "$f" "$fi")x (aim: within 5x)   updatedb.plocate ${pl} ms   ratio $(ratio "$f" "$pl")x"
echo "rescan:      ${r} ms   find+import ${fi} ms   ratio $(ratio "$r" "$fi")x (aim: within 4x)   updatedb.plocate ${pl} ms   ratio $(ratio "$r" "$pl")x"
