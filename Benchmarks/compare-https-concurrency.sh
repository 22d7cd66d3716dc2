#!/usr/bin/env bash
# Builds the HTTPS concurrency benchmark and compares, in one run: fifty
# HTTPS requests at once (each on its own thread, to its own loopback server
# answering after 300 ms, trusting the system bundle plus a test authority)
# with `curl --parallel --parallel-immediate --parallel-max 50 --cacert
# <test authority>` fetching the same URLs, 11 alternated rounds each. Prints
# the first round of ours (which loads the trusted certificates), then the
# median and 90th-percentile ratios with their goal (<= 1.30) last; never
# fails on a timing. ORVENKAST_BENCH_BUILD names an already configured
# build folder; else the release preset is configured.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/benchmarks.sh

build_benchmarks HTTPSConcurrencyBenchmark

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
ORVENKAST_HOME="$out/home" "$build/Benchmarks/HTTPSConcurrencyBenchmark" \
  --benchmark_out="$out/https.json" --benchmark_out_format=json >/dev/null

python3 - "$out/https.json" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["benchmarks"][0]
if run.get("error_occurred"):
    sys.exit("HTTPS concurrency benchmark failed: " + run.get("error_message", ""))
print(f"Fifty HTTPS requests at once, first round in the process (loads the trust store): "
      f"{run['ours_first_ms']:.0f} ms")
for label, key in (("median", "median"), ("90th percentile", "p90")):
    ours, curl = run[f"ours_{key}_ms"], run[f"curl_{key}_ms"]
    ratio = ours / curl
    print(f"Fifty HTTPS requests at once / curl --parallel --parallel-immediate, {label} of 11: "
          f"{ours:.0f} ms vs {curl:.0f} ms, ratio {ratio:.3f} (goal <= 1.30, {'ok' if ratio <= 1.30 else 'BELOW GOAL'})")
PY
