#!/usr/bin/env bash
# scripts/test.sh interrupted as Ctrl+C interrupts it (SIGINT to its process
# group): once while its first pass runs tests, once while its second pass
# has PostgreSQL servers running. Each run must end with exit code 130 and
# one line of its own after the signal, run no further pass, and leave no
# PostgreSQL server and no scratch folder (the first pass's test folders go
# to a folder of this check's own, the second pass's to test.sh's scratch
# folder, read from its ctest's environment).
#
# A CTest cannot run test.sh (it would run itself), so this runs by hand, as
# root (both passes), holding the fixed ports' lock as every test.sh run does:
#   flock -o /tmp/orvenkast-fixed-ports.lock Tests/Scripts/interrupted-test-sh.sh [ctest arguments…]
# The arguments go to test.sh (to both of its ctest passes); with none, the
# second interruption comes after a whole first pass. Prints one line per
# interruption and ends with 0 when both runs behaved.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/servers.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "interrupted-test-sh.sh: run it as root: test.sh has a second pass only then" >&2
  exit 2
fi

# Named as a test process's scratch folder, which the tests that look
# through /tmp pass over.
check="$(mktemp -d /tmp/orvenkast-test-interrupt-check-XXXXXX)"
chmod 755 "${check}"
run_pid=""
finish() {
  if [ -n "${run_pid}" ] && kill -0 "${run_pid}" 2>/dev/null; then
    kill -INT -- "-${run_pid}" 2>/dev/null || true
    wait "${run_pid}" 2>/dev/null || true
  fi
  [ -n "${ORVENKAST_KEEP_CHECK:-}" ] || rm -rf "${check}"
}
trap finish EXIT

# The second pass's scratch folder: ORVENKAST_TEST_TMPDIR of a process of
# the run's process group that runs as postgres.
second_pass_scratch() {
  local pid
  for pid in $(pgrep -g "$1" -u postgres 2>/dev/null); do
    tr '\0' '\n' <"/proc/${pid}/environ" 2>/dev/null | sed -n 's/^ORVENKAST_TEST_TMPDIR=//p' | head -n 1
    return 0
  done
}
fail() {
  echo "interrupted-test-sh.sh: $*" >&2
  exit 1
}

# interrupt <first|second> <ctest arguments…>
interrupt() {
  local pass="$1" output="${check}/$1.log" tests="${check}/$1-tests" scratch="" offset status=0 lines
  shift
  mkdir -p "${tests}"
  set -m
  ORVENKAST_TEST_TMPDIR="${tests}" scripts/test.sh "$@" >"${output}" 2>&1 &
  run_pid=$!
  set +m
  for _ in $(seq 1 36000); do
    kill -0 "${run_pid}" 2>/dev/null || fail "test.sh ended before the ${pass} pass could be interrupted: $(tail -n 3 "${output}")"
    if [ "${pass}" = first ]; then
      # Some tests have ended and more run.
      grep -q "Test  *#[0-9]*:" "${output}" && pgrep -g "${run_pid}" -u root ctest >/dev/null && break
    else
      scratch="$(second_pass_scratch "${run_pid}")"
      [ -n "${scratch}" ] && [ -n "$(servers_below "${scratch}")" ] && break
    fi
    sleep 0.1
  done
  offset="$(stat -c %s "${output}")"
  kill -INT -- "-${run_pid}"
  wait "${run_pid}" || status=$?
  run_pid=""

  [ "${status}" -eq 130 ] || fail "${pass} pass: exit code ${status}, not 130"
  lines="$(tail -c "+$((offset + 1))" "${output}" | grep "^test.sh:" || true)"
  [ "${lines}" = "test.sh: interrupted by SIGINT; no further pass runs" ] ||
    fail "${pass} pass: test.sh's lines after the signal: ${lines:-<none>}"
  ! grep -q "^test.sh: [0-9]* passed" "${output}" || fail "${pass} pass: test.sh printed its count"
  if [ "${pass}" = first ]; then
    [ "$(grep -c "^Test project" "${output}")" -eq 1 ] || fail "first pass: another pass ran"
  fi
  [ -z "$(find "${tests}" -mindepth 1 -maxdepth 1)" ] ||
    fail "${pass} pass: test folders left: $(ls "${tests}")"
  if [ -n "${scratch}" ]; then
    [ -z "$(servers_below "${scratch}")" ] || fail "second pass: servers left below ${scratch}"
    [ ! -e "${scratch}" ] || fail "second pass: ${scratch} left"
  fi
  echo "interrupted-test-sh.sh: ${pass} pass: exit code 130, one line, no server and no folder left"
}

interrupt first "$@"
interrupt second "$@"
