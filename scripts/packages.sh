#!/usr/bin/env bash
# The one list of Debian packages the suite needs to build, run and test.
# Sourced by run.sh and test.sh; `install_missing_packages` installs what is absent.
TARVON_PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-image-formats-plugins qt6-qpa-plugins
  libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-mysql libqt6sql6-odbc
  libgl-dev libxkbcommon-dev
  nlohmann-json3-dev libsqlite3-dev libzip-dev zlib1g-dev libjpeg-dev libtiff-dev libssl-dev unixodbc-dev libmariadb-dev libpq-dev
  # database tools: ODBC drivers; the ssh client runs tunnels
  unixodbc odbc-postgresql odbc-mariadb libsqliteodbc openssh-client
  # tests
  googletest libgtest-dev sqlite3 zip unzip libarchive-tools git
  # a disk without birth times in the tests: an ext4 image with small inodes, mounted through a loop device
  e2fsprogs mount
  # disks of the file systems whose times are coarse (exFAT through FUSE; FAT where the kernel mounts it)
  dosfstools exfatprogs exfat-fuse
  # HTTPS client at run time; the fake HTTPS service of the tests (python3 below)
  curl openssl ca-certificates
  xvfb xauth ffmpeg
  # answers made by the real tools: jpegtran codes JPEGs anew (restart markers, arithmetic coding),
  # qpdf writes PDFs in object streams and linearized
  libjpeg-turbo-progs qpdf
  # trying the windows by hand in a real X session
  openbox xdotool imagemagick
  python3-botocore
  postgresql mariadb-server mariadb-client openssh-server
  # FTP and SFTP locations: the FTP test server and PuTTY psftp
  python3-pyftpdlib putty-tools
  # a person's shell whose quoting is not sh's (the pane command line test)
  fish
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # benchmarks (test data generators and the tools they are set against)
  python3 ripgrep rsync
)

install_missing_packages() {
  local missing=()
  local p
  for p in "${TARVON_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  # node and npm run the S3 test store; a machine may bring its own build of
  # them, which Debian's packages would conflict with.
  if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
