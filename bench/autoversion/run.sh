#!/usr/bin/env bash
# The automatic-versioning runtime over a tree of 100,000 small files:
# fingerprinting it next to `find -printf | md5sum` (aim: within 1.5x), the
# CPU of an idle runtime watching it for 60 s (aim: under 2% of a core), and
# 30 s of concurrent runtime-status and versions-list runs beside it.
# Usage: bench/autoversion/run.sh [files] [idle seconds] [reader seconds]
#   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers find md5sum python3
source "$root/bench/versions/tree.sh"
bench_setup autoversion
make_tree "$work/tree" "${1:-100000}" small
"$bin/bench_autoversion" "$work/tree" "${2:-60}" "${3:-30}"
