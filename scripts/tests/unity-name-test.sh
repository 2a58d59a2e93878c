#!/usr/bin/env bash
# The batch name check fails on each kind of file-local name that two sources
# of one target define (a function of another signature, the same function,
# a constant, a type; in an unnamed namespace or static); it passes where the
# two sources belong to two targets, on alike type aliases, on what a function
# or class holds, and on the build's own batches.
set -uo pipefail
source_dir=${1:?usage: unity-name-test.sh SOURCE_DIR BUILD_DIR}
build_dir=${2:?usage: unity-name-test.sh SOURCE_DIR BUILD_DIR}
check="$source_dir/scripts/unity-name-check.pl"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The build's own batches.
perl "$check" "$build_dir" || fail "the build's batches do not pass"

# Two sources, a.cpp and b.cpp, of one target (or of two with "apart").
plant() {
  rm -rf "$work/b" "$work/src"
  mkdir -p "$work/b/lib/CMakeFiles/one.dir/Unity" "$work/b/lib/CMakeFiles/two.dir/Unity" "$work/src"
  printf '%s\n' "$1" >"$work/src/a.cpp"
  printf '%s\n' "$2" >"$work/src/b.cpp"
  printf '#include "%s"\n' "$work/src/a.cpp" >"$work/b/lib/CMakeFiles/one.dir/Unity/unity_0_cxx.cxx"
  local second="one.dir/Unity/unity_1_cxx.cxx"
  [ "${3:-}" = apart ] && second="two.dir/Unity/unity_0_cxx.cxx"
  printf '#include "%s"\n' "$work/src/b.cpp" >"$work/b/lib/CMakeFiles/$second"
}
expect() {  # expect pass|fail WHAT
  local out status
  out=$(perl "$check" "$work/b" 2>&1)
  status=$?
  if [ "$1" = fail ] && [ "$status" -eq 0 ]; then fail "$2: not found"; fi
  if [ "$1" = pass ] && [ "$status" -ne 0 ]; then fail "$2: found: $out"; fi
  if [ "$1" = fail ] && ! grep -q "a.cpp" <<<"$out"; then fail "$2: the sources are not named: $out"; fi
}

unnamed() { printf 'namespace t {\n\nnamespace {\n\n%s\n\n}  // namespace\n\n}  // namespace t\n' "$1"; }

plant "$(unnamed 'void Add(QWidget* p, const char* c, int w) {')" "$(unnamed 'void Add(QWidget* p, const QString& c, int w = 1) {')"
expect fail "a function of another signature"
plant "$(unnamed 'std::string Folder(const std::string& p) {')" "$(unnamed 'std::string Folder(const std::string& p) {')"
expect fail "the same function"
plant "$(unnamed 'const char* const kHint = "a";')" "$(unnamed 'constexpr int kHint = 2;')"
expect fail "a constant"
plant "$(unnamed 'struct THolder {')" "$(unnamed 'class THolder final : public TBase {')"
expect fail "a type"
plant 'static int Count(int n) {' "$(unnamed 'int Count(long n) {')"
expect fail "a static function"
plant "$(unnamed 'void Add(int n) {')" "$(unnamed 'void Add(long n) {')" apart
expect pass "two targets"
plant "$(unnamed 'using TIndex = test::TIndex;')" "$(unnamed 'using TIndex = test::TIndex;')"
expect pass "alike aliases"
plant "$(unnamed 'struct flock Slot(short type) {')" "$(unnamed 'struct flock Whole(short type) {')"
expect pass "functions returning a struct"
plant 'namespace t {

void Add(int n) {
  static int Count(int n);
  int kHint = 1;
}

}  // namespace t' "$(unnamed 'void Other() {
  int kHint = 2;
}')"
expect pass "what a function holds"
plant "$(unnamed 'void Add(int n) {')" 'namespace t {

void Add(long n) {
}

}  // namespace t'
expect pass "a function of the namespace itself"

[ "$failures" -eq 0 ] && echo "unity name check: every case passed"
exit $((failures > 0))
