#!/usr/bin/env bash
# Listing a bucket folder of 10,000 objects and downloading 1,000 small
# objects through the S3 location, next to `curl --aws-sigv4` against the
# same loopback store (aim: within 1.5x).
# Usage: bench/remote-s3/run.sh [objects] [downloads]
#   (build first: scripts/build.sh && scripts/test-servers.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers curl
exec "$bin/bench_remote_s3" "${1:-10000}" "${2:-1000}"
