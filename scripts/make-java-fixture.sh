#!/usr/bin/env bash
# Packs a program into the form of the maker's Java 8 package,
# "java-8_macos-x64.tar.gz", for the tests' download server:
#
#   jdk1.8.0_202/bin/java   the given program (a copy, mode 0755)
#
# Usage: make-java-fixture.sh <java program> <output.tar.gz>
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "usage: $0 <java program> <output.tar.gz>" >&2
  exit 2
fi
program="$1"
output="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/orvenkast-java-fixture-XXXXXX")"
trap 'rm -rf "${work}"' EXIT
install -D -m 0755 "${program}" "${work}/jdk1.8.0_202/bin/java"

mkdir -p "$(dirname "${output}")"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime='2024-01-01 00:00:00' \
  -C "${work}" -czf "${output}.partial" jdk1.8.0_202
mv -f "${output}.partial" "${output}"
