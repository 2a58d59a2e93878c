#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests or the
# benchmarks) and starts Tarvon3.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
install_missing_packages
# Tarvon3 starts the others: the search and versioning desks and their
# workers, the viewer, and the updater's swap helper.
"$root/scripts/build.sh" Tarvon3 TarvonUpdateSwap Pagelume SorvaneDesk OrdaneDesk SorvaneWorker OrdaneWorker \
  VorrelDesk VorrelWorker
exec "${TARVON_BUILD_DIR:-$root/build}/bin/Tarvon3" "$@"
