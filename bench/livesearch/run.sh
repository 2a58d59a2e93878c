#!/usr/bin/env bash
# A live search over a folder tree of 12,000 entries as the file-search desk
# runs it: a name search next to `find DIR -iname '*needle*'` (aim: within 3x)
# and a content search next to `rg -l -F needle DIR` (aim: within 5x; `grep
# -rlF` stands in when rg is not installed). Medians of several runs, warm
# caches. The tree is made here and removed afterwards.
# Usage: bench/livesearch/run.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARVON_BUILD_DIR:-$root/build}"
runs="${1:-7}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir "$tree"
# 120 folders of 99 text files each (12,000 entries with the folders); every
# 50th file has the word in its name, every 40th in its text.
for f in $(seq -f '%03g' 1 120); do
  mkdir "$tree/folder$f"
  for i in $(seq 1 99); do
    n=$(( 10#$f * 100 + i ))
    name="notes-$n.txt"
    (( n % 50 == 0 )) && name="needle-$n.txt"
    if (( n % 40 == 0 )); then text="line $n with the needle inside"; else text="line $n of plain text"; fi
    printf '%s\n%s\n' "$text" "$(head -c 600 /dev/zero | tr '\0' 'x')" > "$tree/folder$f/$name"
  done
done

source "$root/bench/lib.sh"
export LOCALAPPDATA="$work/appdata"
out="$("$build/bench/bench_livesearch" "$tree" "$runs" needle needle)"
name=$(awk '$1 == "name" {print $2}' <<<"$out")
content=$(awk '$1 == "content" {print $2}' <<<"$out")
hits=$(awk '$1 == "hits" {print $2 " / " $3}' <<<"$out")
find_ms=$(median_ms "$runs" find "$tree" -iname '*needle*')
if command -v rg >/dev/null; then grep_tool=(rg -l -F needle "$tree"); else grep_tool=(grep -rlF needle "$tree"); fi
grep_ms=$(median_ms "$runs" "${grep_tool[@]}")
echo "tree of $(find "$tree" -mindepth 1 | wc -l) entries, median of $runs runs, hits (name / content): $hits"
echo "live name search: ${name} ms   find -iname: ${find_ms} ms   ratio $(ratio "$name" "$find_ms")x (aim: within 3x)"
echo "live content search: ${content} ms   ${grep_tool[0]}: ${grep_ms} ms   ratio $(ratio "$content" "$grep_ms")x (aim: within 5x)"
