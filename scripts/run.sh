#!/usr/bin/env bash
# Installs what is missing, builds the suite and starts Tarvon3.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
install_missing_packages
"$root/scripts/build.sh"
bin="${TARVON_BUILD_DIR:-$root/build}/bin"
if [ -x "$bin/Tarvon3" ]; then
  exec "$bin/Tarvon3" "$@"
fi
# Until the file manager is built, show that the workers run.
"$bin/SorvaneWorker" help
