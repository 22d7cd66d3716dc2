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
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # tools the program and its tests run
  tar gzip coreutils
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
