#!/usr/bin/env bash
# Builds the implementation-check benchmark and compares, in one run: the
# view model's check of 50 implementations, each at its own host name
# resolved as at a start of the launcher, against servers that answer each
# request after 300 ms, with `curl --parallel --parallel-immediate
# --parallel-max 50` fetching the same 50 URLs in a process of its own.
# 11 runs of each, interleaved; it prints the median and the 90th
# percentile (the 10th of the 11 sorted runs) of both, and last their
# ratios (goal: both <= 1.30). It never fails on a timing.
# ORVENKAST_BENCH_BUILD names an already configured build folder (CI passes
# its own); else the release preset is configured.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/benchmarks.sh

build_benchmarks ImplementationCheckBenchmark

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
ORVENKAST_HOME="$out/home" "$build/Benchmarks/ImplementationCheckBenchmark" \
  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
  --benchmark_out="$out/check.json" --benchmark_out_format=json

python3 - "$out/check.json" <<'PY'
import json, math, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and not b.get("error_occurred"):
        runs.setdefault(b["run_name"].split("/")[0], []).append(b["real_time"])
def figures(name):
    times = sorted(runs.get(name, []))
    if not times:
        sys.exit(f"{name}: no successful run")
    median = times[len(times) // 2] if len(times) % 2 else (times[len(times) // 2 - 1] + times[len(times) // 2]) / 2
    return len(times), median, times[math.ceil(0.9 * len(times)) - 1]
n_ours, ours_median, ours_p90 = figures("BM_ViewModelCheckOfFiftyImplementations")
n_curl, curl_median, curl_p90 = figures("BM_CurlParallelFifty")
print()
print(f"Check of 50 implementations ({n_ours} runs): median {ours_median:.0f} ms, 90th percentile {ours_p90:.0f} ms")
print(f"curl --parallel --parallel-immediate --parallel-max 50 ({n_curl} runs): "
      f"median {curl_median:.0f} ms, 90th percentile {curl_p90:.0f} ms")
for label, ratio in (("median", ours_median / curl_median), ("90th percentile", ours_p90 / curl_p90)):
    print(f"Check of 50 / curl --parallel-immediate, {label}: ratio {ratio:.3f} "
          f"(goal <= 1.30, {'ok' if ratio <= 1.30 else 'ABOVE GOAL'})")
PY
