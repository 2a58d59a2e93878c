#!/usr/bin/env bash
# A folder of 100,000 small files (1,000 folders of 100) and a 1 GiB file of
# random bytes. A pane's delete to the trash next to `gio trash` (or `mv`
# into the trash folder when gio is missing; aim: within 1.5x), its permanent
# delete next to `rm -rf` (aim: within 1.3x) and its SHA-256 next to
# `sha256sum` (aim: within 1.1x): medians of several runs of each program,
# start-up included, warm caches. Moving a folder to the trash on its own
# file system is one rename, so there the programs' start-up is nearly all
# of the time: that line also gives the pane's own time without start-up. Then a real pane (offscreen) runs each of
# the three while a 5 ms timer measures the longest gap between two turns of
# its event loop (aim: under 100 ms). XDG_DATA_HOME points into the work
# folder, so the person's own trash is never touched.
# Usage: bench/fileops/run.sh [runs] [files]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers rm sha256sum gio
runs="${1:-3}"
files="${2:-100000}"
bench_work
export XDG_DATA_HOME="$work/data"
trash="$XDG_DATA_HOME/Trash"
mkdir -p "$trash/files" "$trash/info" "$work/pane"

make_bench_tree "$work/template" "$files"
head -c 1G /dev/urandom > "$work/big.bin"
sync

# Takes a trashed folder back out, so the next run trashes the same tree.
restore() { mv "$trash/files/$1" "$work/$1"; rm -f "$trash/info/$1.trashinfo"; }
theirs_trash() {
  if command -v gio >/dev/null; then
    gio trash "$1"
  else
    mv "$1" "$trash/files/" &&
      printf '[Trash Info]\nPath=%s\nDeletionDate=%s\n' "$1" "$(date +%FT%T)" > "$trash/info/${1##*/}.trashinfo"
  fi
}
trash_tool=$(command -v gio >/dev/null && echo "gio trash" || echo "mv into the trash")
# ours_ms mode path: "<wall ms> <in-process ms>" of one run of bench_fileops.
ours_ms() {
  local t0 t1 inner
  t0=$(date +%s%N)
  inner=$("$bin/bench_fileops" "$1" "$2")
  t1=$(date +%s%N)
  awk -v d=$(( (t1 - t0) / 1000 )) -v i="$inner" 'BEGIN {printf "%.1f %s", d/1000, i}'
}

cp -a "$work/template" "$work/tree"
ours_trash=() ours_trash_inner=() their_trash=() ours_rm=() their_rm=()
for ((i = 0; i < runs; i++)); do
  read -r wall inner <<<"$(ours_ms trash "$work/tree")"; restore tree
  ours_trash+=("$wall"); ours_trash_inner+=("$inner")
  their_trash+=("$(ms_of theirs_trash "$work/tree")"); restore tree
  cp -a "$work/template" "$work/a"; cp -a "$work/template" "$work/b"; sync
  ours_rm+=("$(ms_of "$bin/bench_fileops" delete "$work/a")")
  their_rm+=("$(ms_of rm -rf "$work/b")")
done
cat "$work/big.bin" > /dev/null
ours_sha=$(median_ms "$runs" "$bin/bench_fileops" sha256 "$work/big.bin")
their_sha=$(median_ms "$runs" sha256sum "$work/big.bin")
ours_hex=$("$bin/bench_fileops" sha256 "$work/big.bin" | sed -n 2p | tr 'A-F' 'a-f')
[ "$ours_hex" = "$(sha256sum "$work/big.bin" | cut -d' ' -f1)" ] || { echo "SHA-256 digests differ" >&2; exit 1; }

mv "$work/tree" "$work/pane/to-trash"
cp -a "$work/template" "$work/pane/to-delete"
ln "$work/big.bin" "$work/pane/big.bin"
sync
mapfile -t window < <(QT_QPA_PLATFORM=offscreen "$bin/bench_fileops_window" "$work/pane" to-trash to-delete big.bin)

a=$(printf '%s\n' "${ours_trash[@]}" | median 1); b=$(printf '%s\n' "${their_trash[@]}" | median 1)
a2=$(printf '%s\n' "${ours_trash_inner[@]}" | median 1)
c=$(printf '%s\n' "${ours_rm[@]}" | median 1); d=$(printf '%s\n' "${their_rm[@]}" | median 1)
echo "folder of $files files, 1 GiB file; median of $runs runs"
echo "delete to trash: ${a} ms (${a2} ms without start-up)   ${trash_tool}: ${b} ms   ratio $(ratio "$a" "$b")x, without our start-up $(ratio "$a2" "$b")x (aim: within 1.5x)"
echo "permanent delete: ${c} ms   rm -rf: ${d} ms   ratio $(ratio "$c" "$d")x (aim: within 1.3x)"
echo "SHA-256: ${ours_sha} ms   sha256sum: ${their_sha} ms   ratio $(ratio "$ours_sha" "$their_sha")x (aim: within 1.1x)"
read -r w1 g1 <<<"${window[0]}"; read -r w2 g2 <<<"${window[1]}"; read -r w3 g3 <<<"${window[2]}"
echo "in a pane (wall ms / longest event-loop gap ms, aim under 100): trash ${w1} / ${g1}   permanent ${w2} / ${g2}   SHA-256 ${w3} / ${g3}"
