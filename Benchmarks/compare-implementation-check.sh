#!/usr/bin/env bash
# Builds the implementation-check benchmark and compares, in one run: the
# view model's check of 50 implementations against a loopback ERP server
# that answers each request after 300 ms, with `curl --parallel
# --parallel-max 50` fetching the same 50 URLs (goal: ratio <= 1.30). The
# ratio is the last line. ORVENKAST_BENCH_BUILD names an already configured
# build folder (CI passes its own); else the release preset is configured.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ORVENKAST_BENCH_BUILD:-}"
if [ -z "${build}" ]; then
  build="build/release"
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target ImplementationCheckBenchmark -j 4 >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
ORVENKAST_HOME="$out/home" "$build/Benchmarks/ImplementationCheckBenchmark" \
  --benchmark_out="$out/check.json" --benchmark_out_format=json

python3 - "$out/check.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
ours = runs["BM_ViewModelCheckOfFiftyImplementations"]["real_time"]
curl = runs["BM_CurlParallelFifty"]["real_time"]
ratio = ours / curl
print(f"Check of 50 implementations / curl --parallel: {ours:.0f} ms vs {curl:.0f} ms, "
      f"ratio {ratio:.3f} (goal <= 1.30, {'ok' if ratio <= 1.30 else 'ABOVE GOAL'})")
PY
