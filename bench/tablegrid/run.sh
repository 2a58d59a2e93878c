#!/usr/bin/env bash
# A 1,000,000-row table opened in the table grid (aim: within 200 ms) and
# paged to its end ("End Page", then "Previous" and "Next" around the end),
# on SQLite, PostgreSQL and MariaDB, next to sqlite3, psql and mariadb
# running the same count and page statements. Memory stays flat: only one
# page is ever held. The servers run on loopback in a temporary folder and
# are stopped afterwards.
# Usage: bench/tablegrid/run.sh [rows]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers sqlite3 psql mariadb
exec "$bin/bench_tablegrid" "${1:-1000000}"
