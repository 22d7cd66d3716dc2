#!/usr/bin/env bash
# Builds MainWindowBenchmark in Release and prints, from one run on the
# offscreen platform:
#   the time from a process's start to the first paint of the launcher's
#   window against a bare Qt program with an empty 480 x 640 window, cold
#   (the programs' files dropped from the page cache before each run) and
#   warm, medians of the runs (goal: ratio <= 1.3);
#   the median time of one selection move by key over 200 implementations
#   against one rebuild of the list (goal: the key under a tenth).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ORVENKAST_BENCH_BUILD:-build/release}"
cmake --preset release >/dev/null
cmake --build "$build" --target MainWindowBenchmark -j 4 >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/home"
ORVENKAST_HOME="$out/home" QT_QPA_PLATFORM=offscreen \
  "$build/Benchmarks/MainWindowBenchmark" --benchmark_out="$out/window.json" --benchmark_out_format=json \
  2> >(grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR >&2)

python3 - "$out/window.json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def time(prefix, kind="median"):
    for name, b in runs.items():
        if name.startswith(prefix) and (b.get("aggregate_name") == kind or kind is None):
            return b["real_time"], b["time_unit"]
    raise KeyError(prefix)
def ms(value_unit):
    value, unit = value_unit
    return value * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
print()
for label, launcher, bare in (
        ("cold", "BM_FirstPaintCold/launcher", "BM_FirstPaintCold/bare"),
        ("warm", "BM_FirstPaintWarm/launcher", "BM_FirstPaintWarm/bare")):
    ours, theirs = ms(time(launcher)), ms(time(bare))
    ratio = ours / theirs
    print(f"First paint, {label}: launcher {ours:.1f} ms vs bare Qt window {theirs:.1f} ms, "
          f"ratio {ratio:.2f} (goal <= 1.3, {'ok' if ratio <= 1.3 else 'ABOVE GOAL'})")
key, rebuild = ms(time("BM_SelectionKey")), ms(time("BM_ListRebuild"))
share = key / rebuild
print(f"Selection key over 200 rows: {key * 1000:.0f} us per key vs {rebuild:.1f} ms per rebuild, "
      f"{share:.4f} of a rebuild (goal < 0.1, {'ok' if share < 0.1 else 'ABOVE GOAL'})")
PY
