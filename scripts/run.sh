#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests or the
# benchmarks) and starts Tarvon3.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/scripts/programs.sh"
install_missing_packages
"$root/scripts/build.sh" "${TARVON_PROGRAMS[@]}"
exec "${TARVON_BUILD_DIR:-$root/build}/bin/Tarvon3" "$@"
