#!/usr/bin/env bash
# The search desk's window during a whole-index search of a million items:
# the time until the results are shown, and the longest time the window's
# event loop did not turn meanwhile (aim: under 100 ms), next to the worker's
# own search of the same index and plocate over the same paths (see
# bench/search). The index is the search benchmark's, built by it on first use.
# Usage: bench/desksearch/run.sh [query] [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
query="${1:-report}"
runs="${2:-5}"
desk() { QT_QPA_PLATFORM=offscreen "$build/bench/bench_desksearch" "" "$query" "$runs"; }
out="$(desk)" || {
  [ $? -eq 3 ] || exit 1
  echo "== building the search benchmark's index of a million items..."
  "$build/bench/bench_search" --runs 1 >/dev/null
  out="$(desk)"
}
echo "desk search of '$query' over the search benchmark's million items ($(awk '$1 == "results" {print $2}' <<<"$out") results shown), median of $runs runs"
echo "results shown after: $(awk '$1 == "search" {print $2}' <<<"$out") ms"
echo "longest event-loop gap: $(awk '$1 == "gap" {print $2}' <<<"$out") ms (aim: under 100 ms)"
