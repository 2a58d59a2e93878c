#!/usr/bin/env bash
# Installs what is missing, builds the programs and the tests (not the
# benchmarks, which are run by hand) and runs every test. Fails when a test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
install_missing_packages
"$root/scripts/build.sh" all
"$root/scripts/test-servers.sh"
build_dir="${TARVON_BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Two tests a core: most of the suite's time is tests waiting on their
# loopback servers and on the programs they start, not computing.
ctest --test-dir "$build_dir" --output-on-failure -j"${TARVON_TEST_JOBS:-$(( $(nproc) * 2 ))}" "$@"
