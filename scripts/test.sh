#!/usr/bin/env bash
# The README's test command: installs what is missing, configures and builds
# with the CI preset (AddressSanitizer and UBSan) and runs every test. Its
# arguments go to ctest (scripts/test.sh -R <name>, -L <label>, …).
#
# Run as root (as CI does): every test but those labelled "unprivileged" runs
# as root with ORVENKAST_REQUIRE_ROOT=1 (tests that need root fail instead of
# skipping); then the "unprivileged" ones (initdb and a real PostgreSQL server
# refuse root) run in a second ctest pass as ORVENKAST_TEST_USER (default
# postgres, who may use Debian's socket folder /var/run/postgresql) with
# ORVENKAST_REQUIRE_POSTGRES=1 (they fail instead of skipping). Run as any
# other user: one pass as that user, in which the root-only tests skip.
#
# The whole-program test binds the development download server's port and
# starts the managed PostgreSQL server on its built-in port (18765, 25005):
# both must be free. The last lines are the build time, the test time and
# the count over both passes:
#   test.sh: <n> passed, <n> failed[, <n> skipped][ (<n> as postgres)]
#
# Interrupted (Ctrl+C, SIGTERM), it stops at once with one line and exit
# code 130 (143 for SIGTERM), running no further pass; the test processes
# stop the servers they started, and any PostgreSQL server still running
# below the second pass's scratch folder is stopped before that folder is
# removed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-folder.sh
. scripts/lib/unprivileged.sh
. scripts/lib/ports.sh
. scripts/lib/servers.sh

preset="${ORVENKAST_TEST_PRESET:-ci}"
build_dir="$(pwd)/build/${preset}"
require_own_build_folder test.sh "${build_dir}"

scratch=""
# The test processes of this build that still run: after a Ctrl+C, the
# server watchdogs that stop a test process's servers and then remove its
# scratch folder (ctest does not wait for them).
test_processes() {
  find /proc/[0-9]*/exe -maxdepth 0 -lname "${build_dir}/Tests/*" 2>/dev/null || true
}
cleanup() {
  # A Ctrl+C now must not cut the clean-up short (nor stop its commands).
  trap '' INT TERM
  for _ in $(seq 1 300); do
    [ -n "$(test_processes)" ] || break
    sleep 0.1
  done
  if [ -n "${scratch}" ]; then
    stop_servers_below "${scratch}"
    rm -rf "${scratch}"
  fi
}
trap cleanup EXIT
# bash runs these once the command in the foreground (ctest, cmake) has
# ended; the EXIT trap then cleans up.
trap 'echo "test.sh: interrupted by SIGINT; no further pass runs" >&2; exit 130' INT
trap 'echo "test.sh: interrupted by SIGTERM; no further pass runs" >&2; exit 143' TERM

# "<m> min <s> s" for a number of seconds.
duration() {
  if [ "$1" -ge 60 ]; then
    echo "$(($1 / 60)) min $(($1 % 60)) s"
  else
    echo "$1 s"
  fi
}
# The counts of a ctest JUnit file: "<passed> <failed> <skipped>".
counts() {
  local file="$1" tests failures skipped disabled
  if [ ! -s "${file}" ]; then
    echo "0 0 0"
    return
  fi
  tests="$(sed -n 's/^[[:space:]]*tests="\([0-9]*\)".*/\1/p' "${file}" | head -n 1)"
  failures="$(sed -n 's/^[[:space:]]*failures="\([0-9]*\)".*/\1/p' "${file}" | head -n 1)"
  skipped="$(sed -n 's/^[[:space:]]*skipped="\([0-9]*\)".*/\1/p' "${file}" | head -n 1)"
  disabled="$(sed -n 's/^[[:space:]]*disabled="\([0-9]*\)".*/\1/p' "${file}" | head -n 1)"
  echo "$((${tests:-0} - ${failures:-0} - ${skipped:-0} - ${disabled:-0})) ${failures:-0} $((${skipped:-0} + ${disabled:-0}))"
}

require_free_ports test.sh $(orvenkast_fixed_ports)

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-dependencies.sh
fi
build_start=${SECONDS}
cmake --preset "${preset}"
cmake --build --preset "${preset}"
build_time=$((SECONDS - build_start))

status=0
test_start=${SECONDS}
mkdir -p "${build_dir}/Testing"
first_report="${build_dir}/Testing/test-sh-first-pass.xml"
second_report=""
rm -f "${first_report}"
user=""
if [ "$(id -u)" -ne 0 ]; then
  ctest --preset "${preset}" --output-junit "${first_report}" "$@" || status=$?
else
  ORVENKAST_REQUIRE_ROOT=1 ctest --preset "${preset}" -LE unprivileged --output-junit "${first_report}" "$@" || status=$?

  # The second pass writes into the build folder's Testing/ and needs to
  # reach the build and source folders: the user gets the traverse right on
  # every parent folder that lacks it (never the right to list or write one).
  user="${ORVENKAST_TEST_USER:-postgres}"
  chown -R "${user}" "${build_dir}/Testing"
  grant_traverse "${user}" "${build_dir}" test.sh

  # A scratch folder of the user's own for the test processes' data folders,
  # the system temporary folder and the pass's report.
  scratch="$(mktemp -d "/tmp/orvenkast-${user}-XXXXXX")"
  chown "${user}" "${scratch}"
  second_report="${scratch}/report.xml"
  run_as "${user}" \
    env HOME="${scratch}" TMPDIR="${scratch}" ORVENKAST_TEST_TMPDIR="${scratch}" ORVENKAST_REQUIRE_POSTGRES=1 \
    ctest --preset "${preset}" -L unprivileged --output-junit "${second_report}" "$@" || status=$?
fi
test_time=$((SECONDS - test_start))

read -r passed failed skipped <<<"$(counts "${first_report}")"
summary_tail=""
if [ -n "${second_report}" ]; then
  read -r passed2 failed2 skipped2 <<<"$(counts "${second_report}")"
  passed=$((passed + passed2))
  failed=$((failed + failed2))
  skipped=$((skipped + skipped2))
  summary_tail=" ($((passed2 + failed2 + skipped2)) as ${user})"
fi
skipped_part=""
if [ "${skipped}" -gt 0 ]; then
  skipped_part=", ${skipped} skipped"
fi
if [ "${status}" -ne 0 ] && [ "${failed}" -eq 0 ]; then
  echo "test.sh: ctest ended with code ${status} although no test failed; see its output above" >&2
fi
echo "test.sh: build time $(duration "${build_time}")"
echo "test.sh: test time $(duration "${test_time}")"
echo "test.sh: ${passed} passed, ${failed} failed${skipped_part}${summary_tail}"
exit "${status}"
