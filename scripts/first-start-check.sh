#!/usr/bin/env bash
# Proves the README's first command on this checkout: scripts/run.sh builds
# the programs alone, each lands in build/bin/ under its own name, and
# Tarvon3's window is shown; the window is then closed as a person closes it
# and the program must end with status 0. Runs on a private X display with a
# scratch home, data and temporary folder, so no person's workspace is read or
# written. Fails, with the end of run.sh's output, on any step that does not
# happen.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/scripts/programs.sh"
install_missing_packages
build_dir="${TARVON_BUILD_DIR:-$root/build}"
# What a step beside the build may take before it counts as hung: the
# suite's ceiling of a hung program (base/testsupport/Waits.h), in tenths of
# a second. A loaded machine stretches Xvfb's start, the window's first
# showing and its saves. The build itself has no limit here: it takes what
# the machine gives it, under the limit of whatever runs this check (CI's).
hung_tenths=2400
limit="${TARVON_FIRST_START_SECONDS:-$((hung_tenths / 10))}"

scratch="$(mktemp -d)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "first start: $*" >&2
  if [ -f "$scratch/run.log" ]; then
    echo "--- the end of scripts/run.sh's output ---" >&2
    tail -n 40 "$scratch/run.log" >&2
  fi
  exit 1
}

# A display number nobody uses on this (shared) machine: Xvfb takes the
# first free one itself and names it once it accepts connections, so two
# checks started at once never share a display.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
display=""
for _ in $(seq 1 "$hung_tenths"); do
  read -r number <"$scratch/display" 2>/dev/null && [ -n "$number" ] && display=":$number" && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb did not start: $(tail -n 3 "$scratch/xvfb.log")"
DISPLAY="$display" openbox >"$scratch/openbox.log" 2>&1 &
pids+=($!)

mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
start=$SECONDS
env -u LOCALAPPDATA HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache" \
  XDG_RUNTIME_DIR="$scratch/run" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  "$root/scripts/run.sh" >"$scratch/run.log" 2>&1 &
app=$!
pids+=($app)

# The build ends where run.sh becomes Tarvon3 (it execs the program, same
# process): from there on the window's wait is this check's own.
program="$(realpath -m "$build_dir/bin/Tarvon3")"
while [ "$(readlink "/proc/$app/exe" 2>/dev/null || true)" != "$program" ]; do
  kill -0 "$app" 2>/dev/null || fail "scripts/run.sh ended before it started Tarvon3"
  sleep 1
done
built=$SECONDS
echo "first start: scripts/run.sh installed and built in $((built - start)) s and started Tarvon3"

window=""
while [ -z "$window" ]; do
  kill -0 "$app" 2>/dev/null || fail "Tarvon3 ended before it showed a window"
  [ $((SECONDS - built)) -lt "$limit" ] || fail "no Tarvon3 window within $limit s of its start"
  window="$(DISPLAY="$display" xdotool search --onlyvisible --pid "$app" --name . 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] || sleep 1
done
echo "first start: Tarvon3's window \"$(DISPLAY="$display" xdotool getwindowname "$window")\" shown $((SECONDS - built)) s after Tarvon3 started ($((SECONDS - start)) s after scripts/run.sh began)"

# Every program under its own name, and the build's short name of each leads
# to that program, not to a stand-in of the tests.
for p in "${TARVON_PROGRAMS[@]}"; do
  [ -x "$build_dir/bin/$p" ] || fail "$p is not in $build_dir/bin/"
  grep -qx "build $p: phony bin/$p" "$build_dir/build.ninja" \
    || fail "the build's name \"$p\" does not lead to bin/$p: $(grep "^build $p: " "$build_dir/build.ninja" || echo none)"
done
if [ -d "$build_dir/tests" ] && [ -n "$(ls -A "$build_dir/tests")" ]; then
  fail "scripts/run.sh built test programs too: $(ls "$build_dir/tests" | head -n 5 | tr '\n' ' ')"
fi

# Closed as a person closes it: the window manager's close, with its saves.
DISPLAY="$display" xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 1 "$hung_tenths"); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "Tarvon3 did not end within $((hung_tenths / 10)) s of its window's close"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "Tarvon3 ended with status $status after its window's close"
echo "first start: Tarvon3 closed cleanly; programs built: ${TARVON_PROGRAMS[*]}"
