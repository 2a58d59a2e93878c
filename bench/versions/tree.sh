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
