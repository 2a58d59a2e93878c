# Shared by the versions and restore benchmarks (sourced, not run): the work
# folder, the generated trees and the timing helpers.

# bench_setup <name>: $work, a folder next to the build
# (same disk as the store and the copies) removed at exit, also on failure.
bench_setup() {
  bench_work "$build/bench-$1.XXXXXX"
  export LOCALAPPDATA="$work/appdata"
}

# make_tree <folder> <files> <size-kind>: files spread over nested folders of
# 100 files each; sizes from a fixed pseudo-random sequence so every run of
# the benchmark copies the same bytes. Size kinds: "mixed" (mean about
# 100 KB), "small" (100 to 4000 bytes), "8k" (8 KB each).

# time_run command...: runs the command (a shell function too), its output
# dropped, and prints "<wall seconds> <CPU seconds>", the CPU time being user
# plus system time of everything the command ran. The file system is flushed
# first, outside the timing: a run that flushes must not pay for the writes
# of the run before it (the other side's).
time_run() {
  local TIMEFORMAT='%R %U %S' t
  sync
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN {split(t, f, " "); printf "%s %.3f\n", f[1], f[2] + f[3]}'
}

# cp_sync <from> <to>: `cp -r` followed by `sync`, the peer of a copy that is
# on the disk when it ends, as a version or a restore is.
cp_sync() { cp -r "$1" "$2"; sync; }

# side_by_side <name> <aim> <ours label> <our times> <peer label> <peer times>
#   [<synced peer label> <synced peer times>]: one line per comparison, each
# "wall cpu" list as time_run printed them, with the medians of wall and CPU
# time of both sides and their ratios (ours / peer).
side_by_side() {
  local name="$1" aim="$2" ours="$3" our_times="$4"
  shift 4
  local ow oc pw pc
  ow=$(printf '%s\n' "$our_times" | awk 'NF {print $1}' | median)
  oc=$(printf '%s\n' "$our_times" | awk 'NF {print $2}' | median)
  echo "$name (aim: within ${aim}x of cp -r): $ours wall ${ow} s, cpu ${oc} s"
  while [ $# -ge 2 ]; do
    pw=$(printf '%s\n' "$2" | awk 'NF {print $1}' | median)
    pc=$(printf '%s\n' "$2" | awk 'NF {print $2}' | median)
    echo "    $1: wall ${pw} s, cpu ${pc} s; ratio wall $(ratio "$ow" "$pw")x, cpu $(ratio "$oc" "$pc")x"
    shift 2
  done
}
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
folder, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20261213)
block = os.urandom(1 << 20)
def size():
    if kind == "small":
        return rng.randint(100, 4000)
    if kind == "8k":
        return 8192
    # mixed: many small files, some medium, a few large; mean about 100 KB
    r = rng.random()
    if r < 0.60: return rng.randint(1000, 16000)
    if r < 0.95: return rng.randint(16000, 200000)
    return rng.randint(700000, 1300000)
total = 0
for i in range(count):
    d = os.path.join(folder, "d%03d" % (i // 1000), "e%02d" % ((i // 100) % 10))
    os.makedirs(d, exist_ok=True)
    n = size()
    with open(os.path.join(d, "f%06d.bin" % i), "wb") as f:
        left = n
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= min(left, len(block))
    total += n
print("%d files, %.1f MB" % (count, total / 1e6))
PY
}

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
