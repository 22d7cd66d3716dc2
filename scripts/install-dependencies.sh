#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program
# need. Idempotent and non-interactive; run as root on Debian 12.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-dependencies.sh: run as root" >&2
  exit 1
fi

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libplist-dev
  # the launcher's window: Qt 6 (Core, Gui, Widgets) and QCoro; the ui tests
  # run Qt offscreen, which draws text with the DejaVu fonts
  qt6-base-dev qcoro-qt6-dev fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # tools the program and its tests run
  tar gzip coreutils util-linux
  # scripts/test.sh and run-self-test.sh give the unprivileged test user the
  # traverse right through a POSIX ACL (setfacl)
  acl
  # the independent computation of the legacy token (hmac, hashlib, base64)
  python3
  # a real display server for the window tests that need one, with the
  # tools of the window's whole-program test: keys sent to the window
  # (xdotool) and a screenshot of the screen (ImageMagick's import)
  xvfb xdotool imagemagick
  # the managed PostgreSQL server's tests pack Debian's binaries into the
  # maker's package form; the server reads its share files from this package
  postgresql-15
  # the managed cluster is initialised with the es_MX.UTF-8 locale
  locales
)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The managed cluster's locale. localedef writes it into the system's locale
# archive, where initdb and the server find it.
if ! locale -a 2>/dev/null | grep -qix 'es_MX\.utf-\?8'; then
  localedef -i es_MX -c -f UTF-8 -A /usr/share/locale/locale.alias es_MX.UTF-8
fi

# The socket folder of Debian's PostgreSQL, compiled into its binaries. It is
# normally made at boot; a container may lack it.
if id postgres >/dev/null 2>&1; then
  install -d -o postgres -g postgres -m 2775 /var/run/postgresql
fi
