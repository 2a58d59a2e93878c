#!/usr/bin/env bash
# Downloading and uploading a tree of 1,000 small files through the SFTP and
# FTP locations, next to `scp -r` (SFTP) and one `curl` per file (FTP) against
# the same loopback servers (aim: within 1.5x).
# Usage: bench/remote-sftp/run.sh [files] [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers scp curl
exec "$bin/bench_remote_sftp" "${1:-1000}" "${2:-3}"
