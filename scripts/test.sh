#!/usr/bin/env bash
# The README's test command: installs what is missing, configures and builds
# with the CI preset (AddressSanitizer and UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${ORVENKAST_TEST_PRESET:-ci}"
if [ "$(id -u)" -eq 0 ]; then
  scripts/install-dependencies.sh
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" "$@"
