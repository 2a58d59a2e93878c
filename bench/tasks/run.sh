#!/usr/bin/env bash
# A tree of 100,000 small files (100 folders of 1,000 files, 100-400 bytes):
# a copy through the task queue with the task list stored as the main window
# stores it, next to `cp -r` (aim: within 1.5x, the task file written at most
# twice a second), and a move of the same tree within one file system next to
# `mv` (aim: within 2x). Medians of several runs.
# Usage: bench/tasks/run.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers cp mv python3
runs="${1:-3}"
bench_work
export TARVON_WORKSPACE_DIR="$work/workspace" LOCALAPPDATA="$work/appdata"
python3 - "$work/tree" <<'PY'
import os, random, sys
random.seed(7)
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "folder%03d" % d)
    os.makedirs(folder)
    for f in range(1000):
        with open(os.path.join(folder, "file%04d.txt" % f), "wb") as out:
            out.write(os.urandom(random.randint(100, 400)))
PY
sync
ours=() theirs=() writes=() moves=() mvs=()
for ((i = 0; i < runs; i++)); do
  mkdir "$work/ours"
  read -r ms w < <("$bin/bench_tasks" copy "$work/tree" "$work/ours")
  ours+=("$ms"); writes+=("$w")
  rm -rf "$work/ours"
  theirs+=("$(ms_of cp -r "$work/tree" "$work/theirs")"); rm -rf "$work/theirs"
  cp -r "$work/tree" "$work/movesrc"; mkdir "$work/moved"; sync
  read -r ms w < <("$bin/bench_tasks" move "$work/movesrc" "$work/moved")
  moves+=("$ms"); rm -rf "$work/moved" "$work/movesrc"
  cp -r "$work/tree" "$work/movesrc"; mkdir "$work/moved"; sync
  mvs+=("$(ms_of mv "$work/movesrc"/* "$work/moved/")"); rm -rf "$work/moved" "$work/movesrc"
done
a=$(printf '%s\n' "${ours[@]}" | median 1); b=$(printf '%s\n' "${theirs[@]}" | median 1)
c=$(printf '%s\n' "${moves[@]}" | median 1); d=$(printf '%s\n' "${mvs[@]}" | median 1)
w=$(printf '%s\n' "${writes[@]}" | median 0)
echo "tree of 100,000 files, median of $runs runs"
echo "queued copy: ${a} ms   cp -r: ${b} ms   ratio $(ratio "$a" "$b")x (aim: within 1.5x); task file written ${w} times ($(awk -v w="$w" -v a="$a" 'BEGIN {printf "%.1f", w / (a / 1000)}') per second)"
echo "queued move: ${c} ms   mv: ${d} ms   ratio $(ratio "$c" "$d")x (aim: within 2x)"
