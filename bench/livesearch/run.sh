#!/usr/bin/env bash
# A live search over a folder tree of 12,000 entries as the file-search desk
# runs it: a name search next to `find DIR -iname '*needle*'` (aim: within 3x)
# and a content search next to `rg -l -F needle DIR` (aim: within 5x; `grep
# -rlF` stands in when rg is not installed). Medians of several runs, warm
# caches. The tree is made here and removed afterwards.
# Usage: bench/livesearch/run.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_peers find python3 rg
runs="${1:-7}"
bench_work
tree="$work/tree"
mkdir "$tree"
# 120 folders of 99 text files each (12,000 entries with the folders); every
# 50th file has the word in its name, every 40th in its text.
python3 - "$tree" <<'PY'
import os, sys
tree = sys.argv[1]
for f in range(1, 121):
    folder = os.path.join(tree, "folder%03d" % f)
    os.mkdir(folder)
    for i in range(1, 100):
        n = f * 100 + i
        name = "needle-%d.txt" % n if n % 50 == 0 else "notes-%d.txt" % n
        text = "line %d with the needle inside" % n if n % 40 == 0 else "line %d of plain text" % n
        with open(os.path.join(folder, name), "w") as out:
            out.write(text + "\n" + "x" * 600 + "\n")
PY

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
