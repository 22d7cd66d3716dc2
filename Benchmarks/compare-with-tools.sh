#!/usr/bin/env bash
# Builds the benchmarks in Release and compares, in one run on the same data:
#   FileHash (SHA-1, SHA-256) of a 1 GiB file with `openssl dgst` (goal >= 0.90),
#   HTTP::download of 1 GiB from the loopback server with `curl -o` (goal >= 0.80,
#   peak memory under 64 MiB),
#   BundleSync::isCurrent of a current bundle of 2,000 files and 200 MB with
#   `sha1sum` over the same files (time ratio, goal <= 0.80), and the same
#   bundle with a first file of another size (answered without reading),
#   ApplicationFiles::sync of a matching ERP folder of 2,000 files and 200 MB,
#   its manifest from the ERP server stand-in over loopback, with `sha1sum`
#   over the same files (time ratio, goal <= 0.40).
# Both file checks read up to 4 files at once; sha1sum reads one at a time.
# The ratios are the last lines of the output. ORVENKAST_BENCH_BYTES and
# ORVENKAST_BENCH_ITERATIONS change the size (bytes) and the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/benchmarks.sh

export ORVENKAST_BENCH_BYTES="${ORVENKAST_BENCH_BYTES:-1073741824}"
export ORVENKAST_BENCH_ITERATIONS="${ORVENKAST_BENCH_ITERATIONS:-5}"
build_benchmarks FileHashBenchmark HTTPDownloadBenchmark BundleSyncBenchmark ApplicationFilesBenchmark

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$build/Benchmarks/FileHashBenchmark" --benchmark_out="$out/hash.json" --benchmark_out_format=json
"$build/Benchmarks/HTTPDownloadBenchmark" --benchmark_out="$out/download.json" --benchmark_out_format=json
"$build/Benchmarks/BundleSyncBenchmark" --benchmark_out="$out/bundle.json" --benchmark_out_format=json
"$build/Benchmarks/ApplicationFilesBenchmark" --benchmark_out="$out/client.json" --benchmark_out_format=json

python3 - "$out/hash.json" "$out/download.json" "$out/bundle.json" "$out/client.json" <<'PY'
import json, sys
runs = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        runs[b["name"].split("/")[0]] = b
def rate(name):
    return runs[name]["bytes_per_second"]
def line(label, ours, tool, goal, extra=""):
    ratio = rate(ours) / rate(tool)
    verdict = "ok" if ratio >= goal else "BELOW GOAL"
    print(f"{label}: {rate(ours)/1e9:.2f} GB/s vs {rate(tool)/1e9:.2f} GB/s, "
          f"ratio {ratio:.3f} (goal {goal:.2f}, {verdict}){extra}")
print()
print("The two file checks read up to 4 files at once; sha1sum reads one after the other.")
line("FileHash SHA-1   / openssl dgst", "BM_FileHashSHA1", "BM_OpenSSLDgstSHA1", 0.90,
     f", peak {runs['BM_FileHashSHA1']['peak_rss_MiB']:.1f} MiB")
line("FileHash SHA-256 / openssl dgst", "BM_FileHashSHA256", "BM_OpenSSLDgstSHA256", 0.90,
     f", peak {runs['BM_FileHashSHA256']['peak_rss_MiB']:.1f} MiB")
peak = runs["BM_HTTPDownload"]["peak_rss_MiB"]
line("HTTP::download   / curl -o     ", "BM_HTTPDownload", "BM_CurlDownload", 0.80,
     f", peak {peak:.1f} MiB (goal < 64, {'ok' if peak < 64 else 'ABOVE GOAL'})")
current = runs["BM_BundleSyncIsCurrent"]["real_time"]
tool = runs["BM_Sha1sumOfTheBundle"]["real_time"]
wrong = runs["BM_BundleSyncIsCurrentFirstSizeDiffers"]["real_time"]
ratio = current / tool
print(f"BundleSync.isCurrent / sha1sum     : {current:.1f} ms vs {tool:.1f} ms, "
      f"ratio {ratio:.3f} (goal <= 0.80, {'ok' if ratio <= 0.80 else 'ABOVE GOAL'}); "
      f"first file of another size: {wrong:.2f} ms")
sync = runs["BM_ApplicationFilesSyncUnchanged"]["real_time"]
tool = runs["BM_Sha1sumOfTheClientFiles"]["real_time"]
first = runs["BM_FirstFileOfAnotherSize"]["real_time"]
ratio = sync / tool
print(f"ApplicationFiles.sync / sha1sum    : {sync:.1f} ms vs {tool:.1f} ms, "
      f"ratio {ratio:.3f} (goal <= 0.40, {'ok' if ratio <= 0.40 else 'ABOVE GOAL'}); "
      f"first file of another size: {first:.1f} us")
PY
