#!/usr/bin/env bash
# The cost of the checks of a move from a server: a tree of files moved from
# the FTP and SFTP locations to a local folder, checked, compared by listing
# only, and by curl alone (download, then delete) against the same loopback
# servers, in turn in each run; wall and processor times and the load are
# printed with the figures.
# Usage: bench/remote-move/run.sh [files] [KiB] [runs] [old|fresh] [FTP|SFTP|psftp]
#   (build first: scripts/build.sh bench_remote_move). The goals: 2000 4 3
#   (small files in ten folders) and 1 204800 3 (one 200 MiB file).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers curl
exec "$bin/bench_remote_move" "${1:-200}" "${2:-64}" "${3:-3}" "${4:-old}" ${5:+"$5"}
