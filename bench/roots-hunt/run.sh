#!/usr/bin/env bash
# The open-ended hunt for a root layout the rule of who indexes a file gets
# wrong: random trees of folders, hidden names and links, roots added,
# removed, disabled and changed, texts typed through every name, each step
# checked against the model of the rule (filesearch/host/tests/RootShapesTest.cpp).
# CI runs a fixed handful of seeds; this runs every seed of a range, each as a
# case of its own, and names the seeds whose hunt failed.
# Usage: bench/roots-hunt/run.sh [first-last] [sorvane|ordane] [parallel runs]
# (build first: scripts/build.sh fs_host_indexing_tests_sorvane SorvaneWorker).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
seeds="${1:-1-200}"
variant="${2:-sorvane}"
jobs="${3:-4}"
program="$build/tests/fs_host_indexing_tests_$variant"
[ -x "$program" ] || { echo "build $program first (scripts/build.sh fs_host_indexing_tests_$variant)" >&2; exit 1; }
first="${seeds%-*}"
last="${seeds#*-}"
echo "== hunting seeds $first to $last ($variant, $jobs at once); load $(cut -d' ' -f1-3 /proc/loadavg)"
log="$(mktemp -d "${TMPDIR:-/tmp}/tarvon-roots-hunt-XXXXXX")"
# Each piece of the range in a program of its own, side by side.
per=$(( (last - first + jobs) / jobs ))
pids=()
for (( from = first; from <= last; from += per )); do
  to=$(( from + per - 1 < last ? from + per - 1 : last ))
  TARVON_ROOT_HUNT_SEEDS="$from-$to" "$program" --gtest_filter='RootShapes/ARandomHunt.*' \
    >"$log/$from-$to.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
if [ "$status" -eq 0 ]; then
  echo "== every hunt passed; logs in $log"
else
  echo "== hunts that failed (logs in $log):"
  grep -h '^\[  FAILED  \].*seed' "$log"/*.log | sort -u
fi
exit "$status"
