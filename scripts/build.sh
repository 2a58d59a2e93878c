#!/usr/bin/env bash
# Configures (once) and builds into build/, every program in build/bin/.
# With target names as arguments only those targets (and what they need) are
# built ("all": the programs and the tests, not the benchmarks); without, the
# whole suite with its tests and benchmarks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TARVON_BUILD_DIR:-$root/build}"
build_type="${TARVON_BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -G Ninja -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" \
    -DTARVON_DEBUG_INFO="${TARVON_DEBUG_INFO:-full}"
fi
targets=(--target all benchmarks)
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
# Two compile jobs more than cores, as ninja itself runs by default: a job
# that waits on the disk leaves its core to another, and on a machine whose
# cores other work keeps busy the build's share of them follows its jobs.
cmake --build "$build_dir" "${targets[@]}" -- -j"${TARVON_JOBS:-$(( $(nproc) + 2 ))}"
