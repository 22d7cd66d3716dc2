#!/usr/bin/env bash
# Packs Debian's PostgreSQL 15 into the form of the maker's server package,
# "postgresql-macos-universal.tar.gz", for the tests' download server:
#
#   pgsql/bin/      pg_ctl postgres initdb pg_isready psql pg_dump (copies)
#   pgsql/lib/      the server's loadable modules
#   pgsql/share/postgresql/   the share files (postgres.bki among them)
#
# Copies, never links: the launcher recognises its own server by the path of
# the running executable, which must lie below its postgres folder. Debian's
# binaries still read their share files from the compiled-in
# /usr/share/postgresql/15, so the postgresql-15 package stays installed.
#
# The package also carries the items that the installer must leave out: the
# documentation, header, pgAdmin 4 and stack builder folders (excluded at
# extraction) and a top-level "data" folder (never moved into place).
#
# Usage: make-postgres-fixture.sh <output.tar.gz>
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: $0 <output.tar.gz>" >&2
  exit 2
fi
output="$1"
version="${ORVENKAST_FIXTURE_PG_VERSION:-15}"
bin_source="/usr/lib/postgresql/${version}/bin"
lib_source="/usr/lib/postgresql/${version}/lib"
share_source="/usr/share/postgresql/${version}"

for tool in pg_ctl postgres initdb pg_isready psql pg_dump; do
  if [ ! -x "${bin_source}/${tool}" ]; then
    echo "make-postgres-fixture.sh: ${bin_source}/${tool} is missing;" \
      "install postgresql-${version} (scripts/install-dependencies.sh)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/orvenkast-pg-fixture-XXXXXX")"
trap 'rm -rf "${work}"' EXIT
package="${work}/package"
mkdir -p "${package}/pgsql/bin" "${package}/pgsql/lib" "${package}/pgsql/share/postgresql"

for tool in pg_ctl postgres initdb pg_isready psql pg_dump; do
  cp --dereference "${bin_source}/${tool}" "${package}/pgsql/bin/${tool}"
done
# The modules initdb and the server load ($libdir is found relative to bin/);
# the LLVM bitcode and the extension build kit are not needed. Neither is
# the JIT provider: without its bitcode every query that passes jit_above_cost
# (a MAX over a branch's million transactions) fails, while without the
# provider the server plans such queries without JIT.
find "${lib_source}" -maxdepth 1 -type f -name '*.so' ! -name 'llvmjit*.so' \
  -exec cp --dereference -t "${package}/pgsql/lib" {} +
(cd "${share_source}" && find . -mindepth 1 -maxdepth 1 ! -name man \
  -exec cp -R --dereference -t "${package}/pgsql/share/postgresql" {} +)

printf 'documentation\n' | install -D -m 0644 /dev/stdin "${package}/pgsql/doc/postgresql/README"
printf '/* header */\n' | install -D -m 0644 /dev/stdin "${package}/pgsql/include/libpq-fe.h"
printf 'pgAdmin 4\n' | install -D -m 0644 /dev/stdin "${package}/pgsql/pgAdmin 4/README"
printf 'stack builder\n' | install -D -m 0644 /dev/stdin "${package}/pgsql/stackbuilder/README"
printf 'not a cluster\n' | install -D -m 0644 /dev/stdin "${package}/data/README"

mkdir -p "$(dirname "${output}")"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime='2024-01-01 00:00:00' \
  -C "${package}" -czf "${output}.partial" pgsql data
mv -f "${output}.partial" "${output}"
