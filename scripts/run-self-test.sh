#!/usr/bin/env bash
# The README's main job: builds the launcher's application bundle and runs
# its self-test for real on this machine.
#
#   0. checks that ports 18765 and 25005 are free (the download server's
#      and the managed PostgreSQL server's), naming what holds a busy one;
#   1. installs what is missing (as root), configures and builds the bundle
#      (the launcher and, on Linux, the macOS tools' stand-ins inside it),
#      the Java and PostgreSQL packages made from this machine, and the
#      loopback stand-in of the maker's download server;
#   2. starts that server on the development deployment's DOWNLOAD_SERVER
#      (http://127.0.0.1:18765), serving both packages below /install/;
#   3. runs "Orvenkast ERP.app/Contents/MacOS/OrvenkastLauncher --self-test"
#      with a fresh ORVENKAST_HOME (as ORVENKAST_RUN_USER, default postgres,
#      when run as root: initdb and the server refuse root), showing its
#      output as it comes;
#   4. stops the managed PostgreSQL server that the self-test left running
#      (its data folder is this run's temporary home), the download server,
#      removes the temporary folder, and ends with the self-test's exit code.
# Interrupted (Ctrl+C, SIGTERM), it says so in one line, cleans up as in 4
# and ends with 130 (143 for SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-folder.sh
. scripts/lib/unprivileged.sh
. scripts/lib/ports.sh
. scripts/lib/servers.sh

preset="${ORVENKAST_PRESET:-dev}"
build_dir="$(pwd)/build/${preset}"
require_own_build_folder run-self-test.sh "${build_dir}"
# bash runs these once the command in the foreground has ended; the EXIT
# trap, once set, then cleans up.
trap 'echo "run-self-test.sh: interrupted by SIGINT" >&2; exit 130' INT
trap 'echo "run-self-test.sh: interrupted by SIGTERM" >&2; exit 143' TERM
mkdir -p "${build_dir}"
build_log="${build_dir}/run-self-test-build.log"

step() { echo "run-self-test.sh: $*"; }
require_free_ports run-self-test.sh $(orvenkast_fixed_ports)
quietly() {
  if ! "$@" >>"${build_log}" 2>&1; then
    tail -n 40 "${build_log}" >&2
    step "failed: $* (whole output in ${build_log})" >&2
    exit 1
  fi
}

: >"${build_log}"
if [ "$(id -u)" -eq 0 ]; then
  step "installing the Debian packages that are missing"
  quietly scripts/install-dependencies.sh
fi
step "configuring and building (preset ${preset}; log in ${build_log})"
quietly cmake --preset "${preset}"
quietly cmake --build --preset "${preset}" --target OrvenkastLauncher orvenkast-download-server \
  orvenkast_java_fixture orvenkast_postgres_fixture

# The development deployment's download server: where the built launcher
# looks for its runtime packages.
download_server="$(sed -n 's/^DOWNLOAD_SERVER=//p' Deployment/development.env)"
port="${download_server##*:}"
if ! [[ "${download_server}" =~ ^http://127\.0\.0\.1:[0-9]+$ ]]; then
  step "DOWNLOAD_SERVER of Deployment/development.env is not http://127.0.0.1:<port>: ${download_server}" >&2
  exit 1
fi

work="$(mktemp -d "/tmp/orvenkast-self-test-XXXXXX")"
server_pid=""
user=""
home="${work}/home"
cleanup() {
  # A Ctrl+C now must not cut the clean-up short (nor stop its commands).
  trap '' INT TERM
  local pg="${home}/.orvenkast/postgres"
  if [ -f "${pg}/data/postmaster.pid" ] && [ -x "${pg}/pgsql/bin/pg_ctl" ]; then
    if [ -n "${user}" ]; then
      run_as "${user}" "${pg}/pgsql/bin/pg_ctl" -D "${pg}/data" -m fast -w stop >/dev/null 2>&1 || true
    else
      "${pg}/pgsql/bin/pg_ctl" -D "${pg}/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
  fi
  # One interrupted while it started may have left no lock file to find.
  stop_servers_below "${work}"
  if [ -n "${server_pid}" ]; then
    kill "${server_pid}" 2>/dev/null || true
    wait "${server_pid}" 2>/dev/null || true
  fi
  rm -rf "${work}"
}
trap cleanup EXIT

mkdir -p "${work}/server/install" "${home}" "${work}/tmp"
cp "${build_dir}/Fixtures/java-8_macos-x64.tar.gz" "${build_dir}/Fixtures/postgresql-macos-universal.tar.gz" \
  "${work}/server/install/"
"${build_dir}/orvenkast-download-server" "${port}" "${work}/server" >"${work}/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q "Servidor de descargas" "${work}/server.log" 2>/dev/null && break
  if ! kill -0 "${server_pid}" 2>/dev/null; then
    cat "${work}/server.log" >&2
    step "the download server did not start" >&2
    exit 1
  fi
  sleep 0.1
done
step "download server at ${download_server}/install/ (java-8_macos-x64.tar.gz, postgresql-macos-universal.tar.gz)"

launcher="${build_dir}/Orvenkast ERP.app/Contents/MacOS/OrvenkastLauncher"
run=()
if [ "$(id -u)" -eq 0 ]; then
  user="${ORVENKAST_RUN_USER:-postgres}"
  chown -R "${user}" "${home}" "${work}/tmp"
  grant_traverse "${user}" "${build_dir}" run-self-test.sh
  grant_traverse "${user}" "${work}" run-self-test.sh
  run=(run_as "${user}")
  step "running the launcher as ${user}, with ORVENKAST_HOME=${home}"
else
  step "running the launcher with ORVENKAST_HOME=${home}"
fi
echo "\$ \"${launcher}\" --self-test"

status=0
"${run[@]}" env HOME="${home}" TMPDIR="${work}/tmp" ORVENKAST_HOME="${home}" "${launcher}" --self-test || status=$?
echo "exit code: ${status}"
exit "${status}"
