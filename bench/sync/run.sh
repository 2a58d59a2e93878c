#!/usr/bin/env bash
# Two trees of 100,000 files (1,000 folders of 100 files, 1-4 KB each) that
# differ in 1% of the files (500 changed in size, 500 missing in the target):
# the sync preview next to `rsync -rn --size-only` and `rsync -rn` (size and
# time) over the same trees (aim: within 2x). The windowed run is the one the
# main window makes: the comparison on its own thread behind the progress
# window; its longest event-loop pause shows that the main window answered
# throughout. Medians of several runs, warm caches.
# Usage: bench/sync/run.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers python3 rsync
runs="${1:-5}"
bench_work
python3 - "$work" <<'PY'
import os, random, sys
random.seed(11)
root = sys.argv[1]
when = 1704110400
for d in range(1000):
    for side in ("src", "dst"):
        os.makedirs(os.path.join(root, side, "folder%04d" % d))
    for f in range(100):
        name = os.path.join("folder%04d" % d, "file%03d.txt" % f)
        data = os.urandom(random.randint(1024, 4096))
        index = d * 100 + f
        for side in ("src", "dst"):
            if side == "dst" and index % 200 == 100:
                continue  # missing in the target
            body = data + b"changed" if side == "dst" and index % 200 == 0 else data
            path = os.path.join(root, side, name)
            with open(path, "wb") as out:
                out.write(body)
            os.utime(path, (when, when))
PY
sync

# Warm both trees once for every tool.
find "$work/src" "$work/dst" >/dev/null
mapfile -t ours < <(QT_QPA_PLATFORM=offscreen "$bin/bench_sync" "$work/src" "$work/dst" "$runs")
echo "two trees of 100,000 files differing in 1% (median of $runs runs)"
echo "sync preview (bare): ${ours[0]} ms   windowed: ${ours[1]} ms   longest main-thread pause: ${ours[2]} ms"
if ! have_peer rsync; then
  echo "planned actions: ${ours[3]}   (rsync not found: no comparison)"
  exit 0
fi
size_only=$(median_ms "$runs" rsync -rn --size-only "$work/src/" "$work/dst/")
with_times=$(median_ms "$runs" rsync -rn "$work/src/" "$work/dst/")
rsync_count=$(rsync -rn --out-format='%n' "$work/src/" "$work/dst/" | grep -vc '/$' || true)
echo "planned actions: ${ours[3]}   rsync -rn lists: ${rsync_count} file(s)"
echo "rsync -rn --size-only: ${size_only} ms   ratio $(ratio "${ours[0]}" "$size_only")x (windowed $(ratio "${ours[1]}" "$size_only")x)"
echo "rsync -rn: ${with_times} ms   ratio $(ratio "${ours[0]}" "$with_times")x (windowed $(ratio "${ours[1]}" "$with_times")x)   (aim: within 2x)"
