# What every benchmark script starts with, and the timing helpers; source it
# (as "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"), do not run it.

# The checkout, the build and its programs.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVON_BUILD_DIR:-$root/build}"
bin="$build/bin"
# Debian keeps some tools (updatedb.plocate, plocate-build) in sbin.
PATH="$PATH:/usr/sbin:/sbin"

# bench_peers tool...: the outside tools this benchmark is set against. A
# missing one is installed from its Debian package (bench/packages.sh) when
# this runs as root or sudo needs no password; one that is still missing is
# named, and have_peer then says no, so its comparison is left out instead of
# failing the run.
bench_peers() {
  source "$root/bench/packages.sh"
  local tool entry missing=() packages=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    missing+=("$tool")
    for entry in "${BENCH_PEER_PACKAGES[@]}"; do
      [ "${entry%% *}" = "$tool" ] && packages+=("${entry#* }")
    done
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo -n"; fi
  if [ ${#packages[@]} -gt 0 ]; then
    echo "== installing the peer tools' packages: $(printf '%s\n' "${packages[@]}" | sort -u | tr '\n' ' ')" >&2
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      -o DPkg::Lock::Timeout=900 $(printf '%s\n' "${packages[@]}" | sort -u) >/dev/null 2>&1 ||
      { $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null 2>&1 &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
          -o DPkg::Lock::Timeout=900 $(printf '%s\n' "${packages[@]}" | sort -u) >/dev/null 2>&1; } || true
  fi
  for tool in "${missing[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || echo "peer tool not found: $tool (its comparison is left out)" >&2
  done
  return 0
}

# have_peer tool: whether the tool is on PATH.
have_peer() { command -v "$1" >/dev/null 2>&1; }

# bench_work [template]: $work, a fresh folder (made from the mktemp template
# when one is given) removed at exit, also on failure.
bench_work() {
  work="$(mktemp -d ${1:+"$1"})"
  trap 'rm -rf "$work"' EXIT
}

# median [decimals]: the median of the numbers on standard input.
median() { sort -n | awk -v d="${1:-3}" '{a[NR]=$1} END {printf "%.*f", d, a[int((NR+1)/2)]}'; }

# ms_of command...: the wall time of one run of a command, in ms.
ms_of() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  awk -v d=$(( (t1 - t0) / 1000 )) 'BEGIN {printf "%.1f", d/1000}'
}

# median_ms runs command...: the median wall time of several runs, in ms.
median_ms() {
  local runs="$1" i
  shift
  for ((i = 0; i < runs; i++)); do ms_of "$@"; echo; done | median 1
}

# ratio a b: a/b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }

# now / elapsed start end: seconds, for steps that are not one command.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }

# make_bench_tree dir files [extensions]: a tree of small files, 100 to a
# folder, 100 folders to a group, cycling through the extensions (default
# ".txt .jpg .bin .md").
make_bench_tree() {
  python3 - "$1" "$2" "${3:-.txt .jpg .bin .md}" <<'PY'
import os, sys
root, total, exts = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
per_dir = 100
for i in range(total):
    d = os.path.join(root, "d%03d" % (i // (per_dir * 100)), "e%03d" % ((i // per_dir) % 100))
    if i % per_dir == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d%s" % (i, exts[i % len(exts)])), "w") as f:
        f.write("line %d\n" % i)
PY
}

# time_run command...: runs the command (a shell function too), its output
# dropped, and prints "<wall seconds> <CPU seconds>", the CPU time being user
# plus system time of everything the command ran. The file system is flushed
# first, outside the timing: a run that flushes must not pay for the writes
# of the run before it (the other side's).
time_run() {
  local TIMEFORMAT='%R %U %S' t
  sync
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN {split(t, f, " "); printf "%s %.3f\n", f[1], f[2] + f[3]}'
}

# cp_sync <from> <to>: `cp -r` followed by `sync`, the peer of a copy that is
# on the disk when it ends, as a version or a restore is.
cp_sync() { cp -r "$1" "$2"; sync; }

# side_by_side <name> <aim> <ours label> <our times> <peer label> <peer times>
#   [<synced peer label> <synced peer times>]: one line per comparison, each
# "wall cpu" list as time_run printed them, with the medians of wall and CPU
# time of both sides and their ratios (ours / peer); the aim is against the
# first peer.
side_by_side() {
  local name="$1" aim="$2" ours="$3" our_times="$4"
  shift 4
  local ow oc pw pc
  ow=$(printf '%s\n' "$our_times" | awk 'NF {print $1}' | median)
  oc=$(printf '%s\n' "$our_times" | awk 'NF {print $2}' | median)
  echo "$name (aim: within ${aim}x of $1): $ours wall ${ow} s, cpu ${oc} s"
  while [ $# -ge 2 ]; do
    pw=$(printf '%s\n' "$2" | awk 'NF {print $1}' | median)
    pc=$(printf '%s\n' "$2" | awk 'NF {print $2}' | median)
    echo "    $1: wall ${pw} s, cpu ${pc} s; ratio wall $(ratio "$ow" "$pw")x, cpu $(ratio "$oc" "$pc")x"
    shift 2
  done
}
