#!/usr/bin/env bash
# Cost of a restore: `VorrelWorker restore-execute` of a tree of the versions
# benchmark next to `cp -r` of the same stored tree on the same disk, and next
# to `cp -r; sync` (a restore is on the disk when the run ends, as the copy is
# only after the sync), as ratios of medians.
#   new:       into an empty folder, next to cp -r into an empty folder
#   overwrite: over the changed original, next to cp -r plus rm -rf of the
#              old tree (what replacing it costs by hand)
# Trees: large (default): 10,000 files of mixed sizes, about 1 GB;
#        8k: 10,000 files of 8 KB;
#        doc: a copy (cp -a) of /usr/share/doc as it is on this machine,
#             without its links (a version holds what a link leads to, and a
#             restore in place keeps the links, so the trees would differ).
# Aims: within 1.0x of cp -r; sync, and within 1.2x of cp -r alone.
# Usage: bench/restore/run.sh [runs] [large|8k|doc]   (build first: scripts/build.sh)
# The data lives in a temporary folder next to the build (same disk as the
# store and the copies) and is removed at the end, also on failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers cp python3
runs="${1:-5}"
kind="${2:-large}"

source "$root/bench/versions/tree.sh"
bench_setup restore
db="$work/db/versioning.db"

tree="$work/tree"
echo "== generating..."
case "$kind" in
  8k) make_tree "$tree" 10000 8k ;;
  doc) cp -a /usr/share/doc "$tree"; find "$tree" -type l -delete ;;
  *) make_tree "$tree" 10000 mixed ;;
esac
printf '{"branchName":"main","versionNumber":"1","targets":["%s"]}\n' "$tree" >"$work/create.json"
"$bin/VorrelWorker" version-create --request "$work/create.json" --response "$work/created.json" --db "$db" >/dev/null
grep -q '"success": true' "$work/created.json"
version_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["snapshot"]["id"])' "$work/created.json")
stored="$(dirname "$db")/snapshots/$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["snapshot"]["storagePath"])' "$work/created.json")/item_001/tree"

restore() {  # <destination mode> <conflict policy> <alternate root>
  printf '{"snapshotId":%s,"targetStoredPath":"","scope":"snapshot","destinationMode":"%s","conflictPolicy":"%s","alternateDestinationRoot":"%s"}\n' \
    "$version_id" "$1" "$2" "$3" >"$work/restore.json"
  "$bin/VorrelWorker" restore-execute --request "$work/restore.json" --response "$work/restored.json" --db "$db" >/dev/null
  grep -q '"success": true' "$work/restored.json"
}

# touch_tree: the original changes a little since the version, as it would.
first_file="$(find "$tree" -type f -print -quit)"
touch_tree() { echo changed >"$first_file"; echo added >"$tree/added.bin"; }

report() {  # <name> <restore times> <cp times> <cp; sync times>
  local w c s
  w=$(printf '%s\n' $2 | median)
  c=$(printf '%s\n' $3 | median)
  s=$(printf '%s\n' $4 | median)
  echo "$1: restore-execute ${w} s   cp -r ${c} s (ratio $(ratio "$w" "$c")x, aim: within 1.2x)" \
    "  cp -r; sync ${s} s (ratio $(ratio "$w" "$s")x, aim: within 1.0x)"
}

new_restore=() new_cp=() new_sync=() over_restore=() over_cp=() over_sync=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/alt" "$work/cp-copy"; sync
  t0=$(now); restore alternate rename "$work/alt"; t1=$(now)
  new_restore+=("$(elapsed "$t0" "$t1")")
  diff -rq "$stored" "$work/alt/tree" >/dev/null
  rm -rf "$work/alt"; sync
  t0=$(now); cp -r "$stored" "$work/cp-copy"; t1=$(now)
  new_cp+=("$(elapsed "$t0" "$t1")")
  rm -rf "$work/cp-copy"; sync
  new_sync+=("$(time_cp_sync "$stored" "$work/cp-copy")")

  touch_tree; sync
  t0=$(now); restore original overwrite ""; t1=$(now)
  over_restore+=("$(elapsed "$t0" "$t1")")
  diff -rq "$stored" "$tree" >/dev/null
  sync
  t0=$(now); cp -r "$stored" "$work/cp-new"; rm -rf "$work/cp-copy"; t1=$(now)
  over_cp+=("$(elapsed "$t0" "$t1")")
  rm -rf "$work/cp-new"; cp -r "$stored" "$work/cp-copy"; sync
  t0=$(now); cp -r "$stored" "$work/cp-new"; rm -rf "$work/cp-copy"; sync; t1=$(now)
  over_sync+=("$(elapsed "$t0" "$t1")")
  rm -rf "$work/cp-new"
done
report "new folder" "${new_restore[*]}" "${new_cp[*]}" "${new_sync[*]}"
report "overwrite " "${over_restore[*]}" "${over_cp[*]}" "${over_sync[*]}"
