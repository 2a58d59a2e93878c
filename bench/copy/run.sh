#!/usr/bin/env bash
# A tree of 20,000 files (200 folders of 100 files, 1-8 KB each): the
# router's tree copy next to `cp -r` (aim: within 0.6x) and ZIP creation next
# to `zip -r -6` (aim: within 0.35x); then one 1 GiB file of random bytes,
# the router's copy next to `cp` (aim: within 1.1x; warm caches). A copy's source stays, so the router's
# copy does not wait for the disk; the `cp -r` then `sync` line is there for
# comparison with the moves and versions, which do. Medians of
# several runs; every copy and archive is removed before the next, and the
# tree afterwards.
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

ours_copy=() cp_copy=() cp_sync=() ours_zip=() zip_zip=()
for ((i = 0; i < runs; i++)); do
  sync
  ours_copy+=("$(ms_of "$bin/bench_copy" tree "$work/tree" "$work/ours")"); rm -rf "$work/ours"
  sync
  cp_copy+=("$(ms_of cp -r "$work/tree" "$work/theirs")"); rm -rf "$work/theirs"
  sync
  cp_sync+=("$(ms_of sh -c 'cp -r "$1" "$2" && sync' sh "$work/tree" "$work/theirs")"); rm -rf "$work/theirs"
  ours_zip+=("$(ms_of "$bin/bench_copy" zip "$work/tree" "$work/ours.zip")"); rm -f "$work/ours.zip"
  if have_peer zip; then
    zip_zip+=("$(cd "$work" && ms_of zip -r -6 -q "$work/theirs.zip" tree)"); rm -f "$work/theirs.zip"
  fi
done
a=$(printf '%s\n' "${ours_copy[@]}" | median 1); b=$(printf '%s\n' "${cp_copy[@]}" | median 1)
e=$(printf '%s\n' "${cp_sync[@]}" | median 1)
c=$(printf '%s\n' "${ours_zip[@]}" | median 1)
echo "tree of 20,000 files, median of $runs runs"
echo "router tree copy: ${a} ms   cp -r: ${b} ms   ratio $(ratio "$a" "$b")x (aim: within 0.6x)"
echo "router tree copy: ${a} ms   cp -r then sync: ${e} ms   ratio $(ratio "$a" "$e")x"
if [ ${#zip_zip[@]} -gt 0 ]; then
  d=$(printf '%s\n' "${zip_zip[@]}" | median 1)
  echo "ZIP creation: ${c} ms   zip -r -6: ${d} ms   ratio $(ratio "$c" "$d")x (aim: within 0.35x)"
else
  echo "ZIP creation: ${c} ms   (zip not found: no comparison)"
fi

head -c 1G /dev/urandom > "$work/big.bin"
sync
ours_file=() ours_inner=() cp_file=()
for ((i = 0; i < runs; i++)); do
  sync
  t0=$(date +%s%N)
  ours_inner+=("$("$bin/bench_copy" file "$work/big.bin" "$work/ours.bin")")
  t1=$(date +%s%N)
  ours_file+=("$(awk -v d=$(( (t1 - t0) / 1000 )) 'BEGIN {printf "%.1f", d/1000}')"); rm -f "$work/ours.bin"
  sync
  cp_file+=("$(ms_of cp "$work/big.bin" "$work/theirs.bin")"); rm -f "$work/theirs.bin"
done
f=$(printf '%s\n' "${ours_file[@]}" | median 1); g=$(printf '%s\n' "${cp_file[@]}" | median 1)
h=$(printf '%s\n' "${ours_inner[@]}" | median 1)
echo "one 1 GiB file, median of $runs runs"
echo "router file copy: ${f} ms   cp: ${g} ms   ratio $(ratio "$f" "$g")x (aim: within 1.1x)"
# The benchmark program loads the router's libraries before it copies; cp starts in a moment.
echo "router file copy without its program's start: ${h} ms   ratio $(ratio "$h" "$g")x"
