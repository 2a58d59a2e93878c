#!/usr/bin/env bash
# Cost of a restore: `VorrelWorker restore-execute` of a version next to
# `cp -r` of the same stored tree on the same disk, and next to `cp -r; sync`
# (a restore that replaces something is on the disk when the run ends, as the
# copy is only after the sync), as medians of wall and CPU (user + system)
# time of each side, runs taken in turn, the file system flushed before each.
#   alternate: into an empty folder under another root, next to cp -r into
#              an empty folder
#   swap:      over the changed original (the restored copy is swapped with
#              it in one step), next to cp -r beside the old tree, rm -rf of
#              the old tree and mv of the copy into its place (what replacing
#              it costs by hand)
#   in-place:  over the changed original where it cannot be swapped: a mount
#              point (a folder bind-mounted onto itself, when run as root) or
#              a folder in a parent this user cannot write to; next to the
#              same peer as swap
# Trees: doc (default): a copy (cp -a) of /usr/share/doc as it is on this
#             machine, without its links (a version holds what a link leads
#             to, and a restore in place keeps the links, so the trees would
#             differ);
#        large: 10,000 files of mixed sizes, about 1 GB;
#        8k: 10,000 files of 8 KB.
# Aims: alternate within 1.0x of cp -r; swap and in-place within 1.2x.
# Usage: bench/restore/run.sh [runs] [doc|large|8k] [modes, default "alternate swap in-place"]
#   (build first: scripts/build.sh)
# The data lives in a temporary folder next to the build (same disk as the
# store and the copies) and is removed at the end, also on failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers cp python3
runs="${1:-5}"
kind="${2:-doc}"
modes="${3:-alternate swap in-place}"

source "$root/bench/versions/tree.sh"
bench_setup restore
db="$work/db/versioning.db"
mounted=""
# The in-place tree's mount (or read-only parent) goes before the work folder.
trap '[ -z "$mounted" ] || umount "$mounted"; chmod u+w "$work/ro" 2>/dev/null; rm -rf "$work"' EXIT

tree="$work/tree"
echo "== generating..."
case "$kind" in
  8k) make_tree "$tree" 10000 8k ;;
  large) make_tree "$tree" 10000 mixed ;;
  *) cp -a /usr/share/doc "$tree"; find "$tree" -type l -delete ;;
esac
echo "$(find "$tree" | wc -l) entries, $(du -sm "$tree" | cut -f1) MB"

# version <folder>: makes a version of the folder; sets version_id and stored.
version() {
  printf '{"branchName":"main","versionNumber":"1","targets":["%s"]}\n' "$1" >"$work/create.json"
  "$bin/VorrelWorker" version-create --request "$work/create.json" --response "$work/created.json" --db "$db" >/dev/null
  grep -q '"success": true' "$work/created.json"
  version_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["snapshot"]["id"])' "$work/created.json")
  stored="$(dirname "$db")/snapshots/$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["snapshot"]["storagePath"])' "$work/created.json")/item_001/$(basename "$1")"
}

restore() {  # <version id> <destination mode> <conflict policy> <alternate root>
  printf '{"snapshotId":%s,"targetStoredPath":"","scope":"snapshot","destinationMode":"%s","conflictPolicy":"%s","alternateDestinationRoot":"%s"}\n' \
    "$1" "$2" "$3" "$4" >"$work/restore.json"
  "$bin/VorrelWorker" restore-execute --request "$work/restore.json" --response "$work/restored.json" --db "$db" >/dev/null
  grep -q '"success": true' "$work/restored.json"
}

# What replacing the tree costs by hand: the new copy beside it, the old one
# removed, the copy moved into its place.
cp_replace() { cp -r "$1" "$2.new"; rm -rf "$2"; mv "$2.new" "$2"; }
cp_replace_sync() { cp_replace "$1" "$2"; sync; }

# The original changes a little since the version, as it would.
touch_tree() { echo changed >"$(find "$1" -type f -print -quit)"; echo added >"$1/added.bin"; }

version "$tree"
main_id=$version_id main_stored=$stored
cp -r "$main_stored" "$work/cp-tree"

bench_alternate() {
  local ours="" peer="" synced="" i
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/alt" "$work/cp-copy"
    ours+="$(time_run restore "$main_id" alternate rename "$work/alt")"$'\n'
    diff -rq "$main_stored" "$work/alt/tree" >/dev/null
    peer+="$(time_run cp -r "$main_stored" "$work/cp-copy")"$'\n'
    rm -rf "$work/cp-copy"
    synced+="$(time_run cp_sync "$main_stored" "$work/cp-copy")"$'\n'
  done
  rm -rf "$work/alt" "$work/cp-copy"
  side_by_side alternate 1.0 restore-execute "$ours" "cp -r" "$peer" "cp -r; sync" "$synced"
}

bench_replace() {  # <mode name> <version id> <stored> <tree>
  local ours="" peer="" synced="" i
  for ((i = 0; i < runs; i++)); do
    touch_tree "$4"
    ours+="$(time_run restore "$2" original overwrite "")"$'\n'
    diff -rq "$3" "$4" >/dev/null
    peer+="$(time_run cp_replace "$3" "$work/cp-tree")"$'\n'
    synced+="$(time_run cp_replace_sync "$3" "$work/cp-tree")"$'\n'
  done
  side_by_side "$1" 1.2 restore-execute "$ours" "cp -r, rm -rf, mv" "$peer" "cp -r, rm -rf, mv; sync" "$synced"
}

echo "== $runs runs each, in turn; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in $modes; do
  case "$mode" in
    alternate) bench_alternate ;;
    swap) bench_replace swap "$main_id" "$main_stored" "$tree" ;;
    in-place)
      mkdir "$work/ro"
      cp -a "$tree" "$work/ro/tree"
      version "$work/ro/tree"
      if [ "$(id -u)" -eq 0 ]; then
        mount --bind "$work/ro/tree" "$work/ro/tree"
        mounted="$work/ro/tree"
      else
        chmod a-w "$work/ro"
      fi
      bench_replace in-place "$version_id" "$stored" "$work/ro/tree"
      ;;
    *) echo "unknown mode: $mode" >&2; exit 2 ;;
  esac
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
