#!/usr/bin/env bash
# Configures (once) and builds the whole suite into build/, every program in build/bin/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TARVON_BUILD_DIR:-$root/build}"
build_type="${TARVON_BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -G Ninja -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type"
fi
cmake --build "$build_dir" -- -j"${TARVON_JOBS:-$(nproc)}"
