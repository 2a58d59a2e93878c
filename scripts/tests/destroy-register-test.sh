#!/usr/bin/env bash
# The register check fails on each kind of raw destructive call planted in a
# small tree, on a call registered once but written twice, on a stale entry
# and on an entry without a reason; it passes on the tree as registered (its
# lines moved, or calls in tests and comments added) and on the real tree.
set -uo pipefail
source_dir=${1:?usage: destroy-register-test.sh SOURCE_DIR}
check="$source_dir/scripts/destroy-register-check.pl"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The real tree: every raw call registered, no stale entry.
perl "$check" --root "$source_dir" || fail "the real tree does not pass"

fresh_tree() {
  rm -rf "$work/t"
  mkdir -p "$work/t/base" "$work/t/tarvon3/tests" "$work/t/scripts"
  cat >"$work/t/base/Prim.cpp" <<'CPP'
void Drop(const char* p) { ::unlink(p); }
CPP
  cat >"$work/t/tarvon3/Door.cpp" <<'CPP'
// ::unlink(old) is how it was done before.
void Clear(const std::string& own) {
  ::unlink(own.c_str());
}
CPP
  cat >"$work/t/scripts/destroy-register.txt" <<'TXT'
primitive base/Prim.cpp | removes only what it is given
tarvon3/Door.cpp | ::unlink(own.c_str()) | made: a file this run created exclusively
TXT
}
run() { perl "$check" --root "$work/t" >"$work/out" 2>&1; }

fresh_tree
run || fail "the registered tree does not pass: $(cat "$work/out")"

# Each kind of raw call, planted in a product unit, fails and is named.
while IFS= read -r planted; do
  [ -n "$planted" ] || continue
  fresh_tree
  printf 'void Planted() {\n  %s\n}\n' "$planted" >>"$work/t/tarvon3/Door.cpp"
  if run; then
    fail "a planted call passed: $planted"
  elif ! grep -q '^tarvon3/Door.cpp:6: raw call not in the register' "$work/out"; then
    fail "a planted call was not named at its line: $planted: $(cat "$work/out")"
  fi
done <<'CALLS'
::rename(a.c_str(), b.c_str());
std::rename(a, b);
renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);
unlinkat(fd, name, 0);
::rmdir(folder.c_str());
std::remove(path.c_str());
std::filesystem::remove_all(path);
fs::rename(a, b);
QFile::remove(path);
QFile(path).remove();
QDir(path).removeRecursively();
QFile::moveToTrash(path);
::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
std::ofstream out(path);
FILE* f = fopen(path, "wb");
file.open(QIODevice::WriteOnly | QIODevice::Truncate);
zip_close(archive);
::ftruncate(fd, 0);
quotes.push_back("DELE " + path);
quotes.push_back("RNTO " + path);
commands.push_back("rm " + quoted);
commands.push_back("put " + local + " " + remote);
args.push_back("--upload-file");
call.Method = "DELETE";
call.Method = "PUT";
const char* script = R"(rm -rf "$dir")";
CALLS

# What is no raw call of a product unit passes: a call in tests/, in a
# comment, an algorithm, a read-only open, a method on a string.
fresh_tree
cat >"$work/t/tarvon3/tests/DoorTest.cpp" <<'CPP'
void Plant() { ::unlink("/tmp/x"); }
CPP
cat >>"$work/t/tarvon3/Door.cpp" <<'CPP'
/* std::filesystem::remove_all(p) */
void Keep(std::vector<int>& v, QString& s) {
  v.erase(std::remove(v.begin(), v.end(), 0), v.end());
  s.remove(QChar('x'));
  ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ::unlink(x);  // in the primitive below
}
CPP
sed -i 's#^  ::unlink(x);.*##' "$work/t/tarvon3/Door.cpp"
echo 'void Other(const char* p) { ::rename(p, "b"); }' >>"$work/t/base/Prim.cpp"
run || fail "calls that are no raw call of a product unit failed: $(cat "$work/out")"

# Entries hold when the unit's lines move.
fresh_tree
sed -i '1i #include <string>\n\n' "$work/t/tarvon3/Door.cpp"
run || fail "a moved line broke its entry: $(cat "$work/out")"

# One entry covers one call: the same call written twice fails.
fresh_tree
sed -i 's#^  ::unlink(own.c_str());#&\n  ::unlink(own.c_str());#' "$work/t/tarvon3/Door.cpp"
run && fail "a second call of a registered text passed"

# An entry whose call is gone fails as stale.
fresh_tree
sed -i 's#^  ::unlink(own.c_str());##' "$work/t/tarvon3/Door.cpp"
if run; then fail "a stale entry passed"; else grep -q 'stale entry' "$work/out" || fail "a stale entry was not named"; fi

# An entry must give its class and a reason.
for entry in 'tarvon3/Door.cpp | ::unlink(own.c_str()) | ok' \
             'tarvon3/Door.cpp | ::unlink(own.c_str()) | because it is a file of ours' \
             'tarvon3/Door.cpp | ::unlink(own.c_str())'; do
  fresh_tree
  printf 'primitive base/Prim.cpp | removes only what it is given\n%s\n' "$entry" >"$work/t/scripts/destroy-register.txt"
  run && fail "an entry without class or reason passed: $entry"
done

# A primitive that is not there fails.
fresh_tree
echo 'primitive base/Gone.cpp | removes nothing any more' >>"$work/t/scripts/destroy-register.txt"
run && fail "a missing primitive passed"

[ "$failures" -eq 0 ] || exit 1
echo "destroy register check: all cases passed"
