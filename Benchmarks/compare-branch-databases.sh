#!/usr/bin/env bash
# Builds the branch-database benchmarks in Release and compares, in one run
# on real pg_dumps of an ERP-shaped database and the same managed server
# (Debian's PostgreSQL 15 in the maker's package form):
#   restoreAtomically over an existing database against CREATE DATABASE plus
#     psql -X -1 -v ON_ERROR_STOP=1 -f, on dumps of 50, 190 and 500 MiB of
#     their own (goal: ratio <= 1.10 at each size), and the filter plus the
#     restore against the same baseline (no goal);
#   a migration from an installed server (Debian's PostgreSQL 15 in a cluster
#     of its own, a database of the same shape, ~500 MB of dump) against a bare
#     pg_dump --format=plain --no-owner --no-acl --file from it plus CREATE
#     DATABASE and psql -X -1 -v ON_ERROR_STOP=1 -f on the managed server
#     (goal: ratio <= 1.20).
# The filters' comparison is Benchmarks/compare-filters.sh.
# Medians of alternated rounds; the ratios are the last lines. initdb refuses
# root, so as root the benchmark runs as ORVENKAST_TEST_USER (default:
# postgres). ORVENKAST_BENCH_BYTES sets the migration's dump's size (default
# 500 MiB), ORVENKAST_BENCH_RESTORE_DIVISOR divides the restore's sizes
# (default 1), ORVENKAST_BENCH_ITERATIONS the rounds (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/benchmarks.sh

export ORVENKAST_BENCH_BYTES="${ORVENKAST_BENCH_BYTES:-524288000}"
export ORVENKAST_BENCH_ITERATIONS="${ORVENKAST_BENCH_ITERATIONS:-3}"
build_benchmarks BranchDatabaseBenchmark MigrationBenchmark

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for program in BranchDatabaseBenchmark MigrationBenchmark; do
  run_benchmark compare-branch-databases.sh "$out" "$(pwd)/$build/Benchmarks/$program" \
    --benchmark_out="$out/$program.json" --benchmark_out_format=json
done

python3 - "$out/BranchDatabaseBenchmark.json" "$out/MigrationBenchmark.json" <<'PY'
import json, sys
counters = {}
restores = []
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        numbers = {k: v for k, v in b.items() if isinstance(v, (int, float))}
        if b["name"].startswith("BM_Restore/"):
            restores.append(numbers)
        else:
            counters.update(numbers)
print()
def slower(label, run, ours, goal):
    ratio = run[ours] / run["baseline_s"]
    verdict = "" if goal is None else (f" (goal <= {goal:.2f}, " + ("ok" if ratio <= goal else "ABOVE GOAL") + ")")
    print(f"{label} ({run['restore_dump_MiB']:.0f} MiB): {run[ours]:.2f} s vs {run['baseline_s']:.2f} s, "
          f"ratio {ratio:.3f}{verdict}")
for run in restores:
    slower("filter + restore / createdb + psql -1", run, "filter_restore_s", None)
ratio = counters["migration_s"] / counters["migration_baseline_s"]
verdict = "ok" if ratio <= 1.20 else "ABOVE GOAL"
print(f"migrate (installed server, {counters['migration_dump_MiB']:.0f} MiB) / pg_dump + createdb + psql -1: "
      f"{counters['migration_s']:.2f} s vs {counters['migration_baseline_s']:.2f} s, ratio {ratio:.3f} "
      f"(goal <= 1.20, {verdict})")
for run in restores:
    slower("restoreAtomically / createdb + psql -1", run, "restore_s", 1.10)
PY
