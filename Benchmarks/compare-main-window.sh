#!/usr/bin/env bash
# Builds the launcher's bundle and the window benchmarks in Release and
# prints:
#   the first frame: the bundle's launcher (installed in a scratch home's
#   Applications folder, so that it does not relocate, with a list of three
#   implementations) against a bare Qt program with an empty 480 x 640 window
#   that links Qt only, each started as a new process on one Xvfb, in
#   alternated runs (launcher, bare, launcher, ...; ORVENKAST_BENCH_RUNS each,
#   at least 11, after one unmeasured start of each). FirstFrameWatcher, an X
#   client beside them, takes from just before the fork to the X server's
#   map of the program's first top-level window, and to the first drawing
#   into it (the DAMAGE extension's report). The libraries' pages stay in
#   the page cache between runs, as at a user's second start. Medians;
#   goal: launcher / bare <= 1.3 for the first frame;
#   the median time of one selection move by key over 200 implementations
#   against one rebuild of the list, offscreen (goal: the key under a tenth).
# The ratios and their goals come last; a ratio above its goal is reported,
# never an exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/benchmarks.sh

runs="${ORVENKAST_BENCH_RUNS:-15}"
if (( runs < 11 )); then runs=11; fi
build_benchmarks OrvenkastLauncher BarePaintProbe FirstFrameWatcher MainWindowBenchmark

out="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$out"
}
trap cleanup EXIT

bare="$build/Benchmarks/BarePaintProbe"
watcher="$build/Benchmarks/FirstFrameWatcher"
home="$out/home"
mkdir -p "$home/Applications" "$home/.orvenkast" "$out/runtime"
chmod 700 "$out/runtime"
cp -a "$build/Orvenkast ERP.app" "$home/Applications/"
launcher="$home/Applications/Orvenkast ERP.app/Contents/MacOS/OrvenkastLauncher"
cat > "$home/.orvenkast/implementations.json" <<'JSON'
[{"Iname": "ACME", "Ienterprisename": "Aceros de México", "Icity": "Monterrey", "DatabaseMode": 3, "Environment": "PROD"},
 {"Iname": "BETA", "Ienterprisename": "Bebidas del Bajío", "Icity": "León", "DatabaseMode": 3, "Environment": "PROD"},
 {"Iname": "DEMO", "Ienterprisename": "Demostración", "Icity": "Puebla", "DatabaseMode": 0, "Environment": "DEV"}]
JSON

for library in libcurl libssl libcrypto libplist; do
  if ldd "$bare" | grep -q "$library"; then
    echo "compare-main-window: the bare window links $library; it must link Qt only" >&2
    exit 1
  fi
done

# Xvfb names the first free display through -displayfd once it is ready.
Xvfb -displayfd 3 -screen 0 800x800x24 -nolisten tcp -noreset 3>"$out/display" 2>/dev/null &
xvfb_pid=$!
for (( try = 0; try < 200; try++ )); do
  if grep -q . "$out/display"; then break; fi
  sleep 0.05
done
display="$(tr -d '\n' < "$out/display")"
if [[ -z "$display" ]]; then echo "compare-main-window: Xvfb named no display" >&2; exit 1; fi
export DISPLAY=":$display" XDG_RUNTIME_DIR="$out/runtime" QT_QPA_PLATFORM=xcb LANG=C.UTF-8
# A user's start: without ORVENKAST_DOWNLOAD_BASE_URL, a development
# override that the launcher checks through libcurl before its window.
export ORVENKAST_HOME="$home"
unset ORVENKAST_DOWNLOAD_BASE_URL

: > "$out/launcher.txt"
: > "$out/bare.txt"
"$watcher" "$launcher" >/dev/null
"$watcher" "$bare" >/dev/null
for (( run = 0; run < runs; run++ )); do
  "$watcher" "$launcher" >> "$out/launcher.txt"
  "$watcher" "$bare" >> "$out/bare.txt"
done

unset DISPLAY
QT_QPA_PLATFORM=offscreen ORVENKAST_HOME="$out/list-home" \
  "$build/Benchmarks/MainWindowBenchmark" --benchmark_out="$out/window.json" --benchmark_out_format=json \
  2> >(grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR >&2)

python3 - "$out" "$runs" <<'PY'
import json, statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
def column(name, index):
    return [int(line.split()[index]) / 1000.0 for line in open(f"{out}/{name}.txt") if line.strip()]
print()
for name in ("launcher", "bare"):
    print(f"{name:8} first frame, ms: " + " ".join(f"{value:.1f}" for value in column(name, 1)))
benchmarks = {b["name"]: b for b in json.load(open(f"{out}/window.json"))["benchmarks"]}
def median_ms(prefix):
    for name, b in benchmarks.items():
        if name.startswith(prefix) and b.get("aggregate_name") == "median":
            return b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    raise KeyError(prefix)
key, rebuild = median_ms("BM_SelectionKey"), median_ms("BM_ListRebuild")
share = key / rebuild
print(f"Selection key over 200 rows: {key * 1000:.0f} us per key vs {rebuild:.1f} ms per rebuild, "
      f"{share:.4f} of a rebuild (goal < 0.1, {'ok' if share < 0.1 else 'ABOVE GOAL'})")
for label, index in (("window mapped", 0), ("first frame", 1)):
    ours, theirs = statistics.median(column("launcher", index)), statistics.median(column("bare", index))
    ratio = ours / theirs
    verdict = "" if label == "window mapped" else f", goal <= 1.3, {'ok' if ratio <= 1.3 else 'ABOVE GOAL'}"
    print(f"Start to {label} on Xvfb, medians of {runs} alternated runs: launcher {ours:.1f} ms "
          f"vs bare Qt window {theirs:.1f} ms, ratio {ratio:.2f}{verdict}")
PY
