#!/usr/bin/env bash
# Installs the loopback test servers that Debian does not ship into the build
# tree (build/test-servers): s3rver from npm at the version pinned, with all
# its dependencies, by base/testsupport/servers/package-lock.json.
# Does nothing when the pinned set is already there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TARVON_BUILD_DIR:-$root/build}"
source_dir="$root/base/testsupport/servers"
target="$build_dir/test-servers"
mkdir -p "$target"
if cmp -s "$source_dir/package-lock.json" "$target/package-lock.json" && [ -f "$target/node_modules/s3rver/package.json" ]; then
  exit 0
fi
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$target/"
(cd "$target" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
