#!/usr/bin/env bash
# Builds the filter benchmark in Release and compares, in one run on the same
# dumps (real pg_dump output from the managed server's package):
#   the snapshot's settings filter and the SQL sanitiser, each with its fsync,
#     against a sed script of the same rules (LC_ALL=C sed -E -f, byte for
#     byte the same output, checked with cmp) plus sync of its output, goal:
#     at least 1.5 x sed's throughput;
#   the same against cat <dump> > <file> && sync <file>, the disk's ceiling,
#     goal: at least 0.5 x cat's throughput (within 2 x of it);
# on an ERP-shaped dump (ORVENKAST_BENCH_BYTES, default 500 MiB) and a dump
# whose bytes are mostly COPY rows of about 60 bytes
# (ORVENKAST_BENCH_COPY_BYTES, default 190 MiB), with the filters' peak
# memory on a tenth of the ERP dump and on the whole of it. Medians of
# 2 x ORVENKAST_BENCH_ITERATIONS + 1 alternated rounds (default 7); the
# ratios and their goals are the last lines, and no figure fails the script.
# initdb refuses root, so as root the benchmark runs as ORVENKAST_TEST_USER
# (default: postgres).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/benchmarks.sh

export ORVENKAST_BENCH_BYTES="${ORVENKAST_BENCH_BYTES:-524288000}"
export ORVENKAST_BENCH_COPY_BYTES="${ORVENKAST_BENCH_COPY_BYTES:-199229440}"
export ORVENKAST_BENCH_ITERATIONS="${ORVENKAST_BENCH_ITERATIONS:-3}"
build_benchmarks FilterBenchmark

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
run_benchmark compare-filters.sh "$out" "$(pwd)/$build/Benchmarks/FilterBenchmark" \
  --benchmark_out="$out/FilterBenchmark.json" --benchmark_out_format=json

python3 - "$out/FilterBenchmark.json" <<'PY'
import json, sys
counters = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    counters.update({k: v for k, v in b.items() if isinstance(v, (int, float))})
shapes = (("erp", "ERP-shaped"), ("copy", "COPY-heavy"))
filters = (("settings", "settings filter"), ("sanitizer", "SQL sanitiser"))
print()
for key, name in filters:
    print(f"{name} peak memory: {counters[key + '_peak_tenth_MiB']:.1f} MiB on a tenth of the ERP dump, "
          f"{counters[key + '_peak_whole_MiB']:.1f} MiB on the whole")
def throughput(shape, side):
    return counters[shape + "_MiB"] / counters[f"{shape}_{side}_s"]
for shape, shape_name in shapes:
    print(f"{shape_name} dump: {counters[shape + '_MiB']:.0f} MiB; cat + sync {throughput(shape, 'cat'):.0f} MiB/s")
    for key, name in filters:
        print(f"  {name:15}: {throughput(shape, key):.0f} MiB/s, sed {throughput(shape, key + '_sed'):.0f} MiB/s, "
              f"cat {throughput(shape, 'cat'):.0f} MiB/s")
print()
for shape, shape_name in shapes:
    for key, name in filters:
        ours = throughput(shape, key)
        for tool, side, goal in (("sed", key + "_sed", 1.5), ("cat", "cat", 0.5)):
            ratio = ours / throughput(shape, side)
            verdict = "ok" if ratio >= goal else "BELOW GOAL"
            print(f"{name:15} / {tool}, {shape_name}: ratio {ratio:.2f} (goal >= {goal:.2f}, {verdict})")
PY
