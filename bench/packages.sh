# The outside tools the benchmarks set our programs against, each with the
# Debian package that brings it: "tool package" per entry. Only benchmarks
# need them; bench/lib.sh's bench_peers installs the missing ones.
BENCH_PEER_PACKAGES=(
  "cp coreutils" "ls coreutils" "mv coreutils" "rm coreutils" "sha256sum coreutils" "md5sum coreutils"
  "find findutils" "grep grep" "python3 python3"
  "zip zip" "unzip unzip" "sqlite3 sqlite3" "rsync rsync" "rg ripgrep" "curl curl"
  "updatedb.plocate plocate" "plocate plocate" "plocate-build plocate"
  "gio libglib2.0-bin" "scp openssh-client" "psql postgresql-client" "mariadb mariadb-client"
)
