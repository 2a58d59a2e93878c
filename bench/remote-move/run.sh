#!/usr/bin/env bash
# The cost of the content check of a move from a server: a tree of files
# moved from the FTP and SFTP locations to a local folder, checked, compared
# by listing only, and by curl alone (download, then delete) against the same
# loopback servers; the load is printed with the figures.
# Usage: bench/remote-move/run.sh [files] [KiB] [runs]   (build first: scripts/build.sh bench_remote_move)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers curl
exec "$bin/bench_remote_move" "${1:-200}" "${2:-64}" "${3:-3}"
