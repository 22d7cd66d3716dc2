#!/usr/bin/env bash
# The README's test command: installs what is missing, configures and builds
# with the CI preset (AddressSanitizer and UBSan) and runs every test.
#
# Run as root (as CI does), the tests labelled "unprivileged" (those that run
# initdb and a real PostgreSQL server, which refuse root) run in a second
# ctest pass as ORVENKAST_TEST_USER (default: postgres, who may use Debian's
# socket folder /var/run/postgresql); every other test runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/unprivileged.sh

preset="${ORVENKAST_TEST_PRESET:-ci}"
if [ "$(id -u)" -ne 0 ]; then
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  exec ctest --preset "$preset" "$@"
fi

scripts/install-dependencies.sh
cmake --preset "$preset"
cmake --build --preset "$preset"

user="${ORVENKAST_TEST_USER:-postgres}"
build_dir="$(pwd)/build/${preset}"
status=0
ctest --preset "$preset" -LE unprivileged "$@" || status=$?

# The second pass writes into the build folder's Testing/ and needs to reach
# the build and source folders; give the user the traverse right on every
# parent folder that lacks it (never the right to list or write one).
mkdir -p "${build_dir}/Testing"
chown -R "${user}" "${build_dir}/Testing"
grant_traverse "${user}" "${build_dir}" test.sh

# A scratch folder of the user's own for the test processes' data folders and
# the system temporary folder.
scratch="$(mktemp -d "/tmp/orvenkast-${user}-XXXXXX")"
chown "${user}" "${scratch}"
trap 'rm -rf "${scratch}"' EXIT
run_as "${user}" \
  env HOME="${scratch}" TMPDIR="${scratch}" ORVENKAST_TEST_TMPDIR="${scratch}" ORVENKAST_REQUIRE_POSTGRES=1 \
  ctest --preset "$preset" -L unprivileged "$@" || status=$?
exit "${status}"
