#!/usr/bin/env bash
# Uploading a generated tree through VorrelWorker's S3 mirror next to a plain
# loop of `curl -T` per file to the same loopback store (aim: within 1.2x).
#   the tree: bench/versions' generator; "mixed" is its 10,000-file tree of
#   about 1 GB, "small" files of a few KB.
# Usage: bench/s3/run.sh [files] [mixed|small] [runs]
#   (build first: scripts/build.sh && scripts/test-servers.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers curl python3
source "$root/bench/versions/tree.sh"
bench_setup s3
make_tree "$work/tree" "${1:-10000}" "${2:-mixed}"
"$bin/bench_s3_mirror" "$work/tree" "${3:-3}"
