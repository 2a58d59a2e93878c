#!/usr/bin/env bash
# A tree of 20,000 files (200 folders of 100 files, 1-8 KB each): the
# router's tree copy, which keeps what `cp -a` keeps (owners, attributes,
# access lists, times), next to `cp -a` (aim: within 0.6x) and `cp -r`, and
# ZIP creation next to `zip -r -6` (aim: within 0.35x); then one 1 GiB file
# of random bytes, the router's copy next to `cp` (aim: within 1.1x; warm
# caches). A copy's source stays, so the router's copy does not wait for the
# disk; the `cp -r` then `sync` line is there for comparison with the moves
# and versions, which do. Medians of wall and processor (user + system)
# time of several runs, the sides taken in turn, the file system flushed
# before each; every copy and archive is removed before the next, and the
# tree afterwards. The load is printed before and after.
# Usage: bench/copy/run.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers cp zip python3
runs="${1:-5}"
bench_work
python3 - "$work/tree" <<'PY'
import os, random, sys
random.seed(7)
root = sys.argv[1]
words = [b"alpha ", b"beta ", b"gamma ", b"delta ", b"pane ", b"copy ", b"zip ", b"tree "]
for d in range(200):
    folder = os.path.join(root, "folder%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        size = random.randint(1024, 8192)
        data = b"".join(random.choice(words) for _ in range(size // 5))[:size]
        with open(os.path.join(folder, "file%03d.txt" % f), "wb") as out:
            out.write(data)
PY
sync

echo "== $runs runs each, in turn; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
ours_copy="" cpa_copy="" cpr_copy="" cp_synced="" ours_zip=() zip_zip=()
for ((i = 0; i < runs; i++)); do
  ours_copy+="$(time_run "$bin/bench_copy" tree "$work/tree" "$work/ours")"$'\n'
  diff -rq "$work/tree" "$work/ours" >/dev/null
  rm -rf "$work/ours"
  cpa_copy+="$(time_run cp -a "$work/tree" "$work/theirs")"$'\n'; rm -rf "$work/theirs"
  cpr_copy+="$(time_run cp -r "$work/tree" "$work/theirs")"$'\n'; rm -rf "$work/theirs"
  cp_synced+="$(time_run cp_sync "$work/tree" "$work/theirs")"$'\n'; rm -rf "$work/theirs"
  sync
  ours_zip+=("$(ms_of "$bin/bench_copy" zip "$work/tree" "$work/ours.zip")"); rm -f "$work/ours.zip"
  if have_peer zip; then
    zip_zip+=("$(cd "$work" && ms_of zip -r -6 -q "$work/theirs.zip" tree)"); rm -f "$work/theirs.zip"
  fi
done
echo "tree of 20,000 files, median of $runs runs"
side_by_side "tree copy" 0.6 "router tree copy" "$ours_copy" "cp -a" "$cpa_copy" "cp -r" "$cpr_copy" \
  "cp -r then sync" "$cp_synced"
c=$(printf '%s\n' "${ours_zip[@]}" | median 1)
if [ ${#zip_zip[@]} -gt 0 ]; then
  d=$(printf '%s\n' "${zip_zip[@]}" | median 1)
  echo "ZIP creation: ${c} ms   zip -r -6: ${d} ms   ratio $(ratio "$c" "$d")x (aim: within 0.35x)"
else
  echo "ZIP creation: ${c} ms   (zip not found: no comparison)"
fi
echo "== load after the tree: $(cut -d' ' -f1-3 /proc/loadavg)"

head -c 1G /dev/urandom > "$work/big.bin"
sync
ours_file="" ours_inner=() cp_file=""
for ((i = 0; i < runs; i++)); do
  ours_file+="$(time_run "$bin/bench_copy" file "$work/big.bin" "$work/ours.bin")"$'\n'; rm -f "$work/ours.bin"
  sync
  ours_inner+=("$("$bin/bench_copy" file "$work/big.bin" "$work/ours.bin")"); rm -f "$work/ours.bin"
  cp_file+="$(time_run cp "$work/big.bin" "$work/theirs.bin")"$'\n'; rm -f "$work/theirs.bin"
done
g=$(printf '%s\n' "$cp_file" | awk 'NF {print $1 * 1000}' | median 1)
h=$(printf '%s\n' "${ours_inner[@]}" | median 1)
echo "one 1 GiB file, median of $runs runs"
side_by_side "file copy" 1.1 "router file copy" "$ours_file" "cp" "$cp_file"
# The benchmark program loads the router's libraries before it copies; cp starts in a moment.
echo "router file copy without its program's start: ${h} ms   cp: ${g} ms   ratio $(ratio "$h" "$g")x"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
