#!/usr/bin/env bash
# Builds the managed-server benchmark in Release and compares, in one run on
# the same package (Debian's PostgreSQL 15 in the maker's package form):
#   ensure on a running server with one bare pg_isready, both timed as
#   processes: a program that runs ensure once against the pg_isready
#   program (goal: ratio <= 1.30); ensure in the benchmark's own process is
#   printed beside them for information,
#   a cold ensure (download from loopback, extraction, initdb, start) with a
#   bare tar -xzf + initdb + pg_ctl start (goal: ratio <= 1.30).
# Medians; the ratios are the last lines. initdb refuses root, so as root the
# benchmark runs as ORVENKAST_TEST_USER (default: postgres).
# ORVENKAST_BENCH_ITERATIONS sets the repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/benchmarks.sh

export ORVENKAST_BENCH_ITERATIONS="${ORVENKAST_BENCH_ITERATIONS:-5}"
build_benchmarks ManagedPostgresBenchmark

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
run_benchmark compare-managed-postgres.sh "$out" "$(pwd)/$build/Benchmarks/ManagedPostgresBenchmark" \
  --benchmark_out="$out/postgres.json" --benchmark_out_format=json

python3 - "$out/postgres.json" <<'PY'
import json, sys
medians = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        medians[b["run_name"].split("/")[0]] = b["real_time"] * scale
def line(label, ours, bare, goal):
    ratio = medians[ours] / medians[bare]
    verdict = "ok" if ratio <= goal else "ABOVE GOAL"
    print(f"{label}: {medians[ours]:.1f} ms vs {medians[bare]:.1f} ms, ratio {ratio:.3f} (goal {goal:.2f}, {verdict})")
print()
print(f"ensure (running) in process, for information: {medians['BM_EnsureOnRunningServerInProcess']:.1f} ms")
print("ensure (running) and pg_isready are each timed as a process of their own, started per run.")
line("ensure (running) / pg_isready          ", "BM_EnsureOnRunningServer", "BM_BarePgIsReady", 1.30)
line("ensure (cold) / tar + initdb + pg_ctl  ", "BM_ColdEnsure", "BM_BareTarInitdbPgCtl", 1.30)
PY
