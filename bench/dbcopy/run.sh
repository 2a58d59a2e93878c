#!/usr/bin/env bash
# A 1,000,000-row table copied SQLite -> PostgreSQL (aim: within 2x of psql
# \copy fed from a CSV of the same rows) and PostgreSQL -> MariaDB (within 2x
# of LOAD DATA), and exported as CSV (within 1.5x of sqlite3 -csv); peak
# memory stays flat because the rows stream. PostgreSQL and MariaDB are
# started on loopback in a temporary folder and stopped afterwards.
# Then an 82 MB CSV file is imported into SQLite (aim: peak memory under
# 64 MB, as the file is read in pieces), next to sqlite3's .import; and SQL
# scripts of 4 to 256 MB are checked (the check's time grows as the size
# does) and the largest run into SQLite next to sqlite3 reading it, with
# peak memory flat.
# Usage: bench/dbcopy/run.sh [rows]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers sqlite3 psql mariadb
"$bin/bench_dbcopy" "${1:-1000000}"
"$bin/bench_dbcopy" csv-import 82
exec "$bin/bench_dbcopy" sql-script 4 8 16 64 256
