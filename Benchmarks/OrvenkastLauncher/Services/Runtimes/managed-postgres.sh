#!/usr/bin/env bash
# Builds the release preset's managed-server benchmark and runs it; its last
# two lines are the ratios against the bare PostgreSQL tools. initdb refuses
# root, so as root it runs as ORVENKAST_TEST_USER (default: postgres).
set -euo pipefail
cd "$(dirname "$0")/../../../.."

cmake --preset release >/dev/null
cmake --build --preset release --target ManagedPostgresBenchmark
benchmark="$(pwd)/build/release/Benchmarks/OrvenkastLauncher/Services/Runtimes/ManagedPostgresBenchmark"
if [ "$(id -u)" -eq 0 ]; then
  user="${ORVENKAST_TEST_USER:-postgres}"
  exec setpriv --reuid="${user}" --regid="$(id -g "${user}")" --init-groups \
    env HOME=/tmp TMPDIR=/tmp "${benchmark}" "$@"
fi
exec "${benchmark}" "$@"
