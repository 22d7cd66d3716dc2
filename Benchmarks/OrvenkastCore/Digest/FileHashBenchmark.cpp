// FileHash against `openssl dgst` on the same warm file in the same run.
// The size comes from ORVENKAST_BENCH_BYTES (default 64 MiB); the
// comparison script runs 1 GiB.

#include <benchmark/benchmark.h>

#include "Digest/FileHash.hpp"
#include "Support/BenchmarkSupport.hpp"

namespace orvenkast {
namespace {

const std::filesystem::path& dataFile() {
    static const std::filesystem::path file = [] {
        const auto path = bench::scratchDirectory() / "data.bin";
        bench::makeFile(path, bench::dataSize(64 << 20));
        return path;
    }();
    return file;
}

void fileHash(benchmark::State& state, DigestAlgorithm algorithm) {
    const auto& file = dataFile();
    bench::resetPeakResident();
    for (auto _ : state) benchmark::DoNotOptimize(FileHash::digest(algorithm, file));
    state.SetBytesProcessed(state.iterations() * bench::dataSize(64 << 20));
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}

void opensslDgst(benchmark::State& state, const char* algorithm) {
    const auto& file = dataFile();
    for (auto _ : state) bench::runQuietly({"openssl", "dgst", algorithm, file.string()});
    state.SetBytesProcessed(state.iterations() * bench::dataSize(64 << 20));
}

void BM_FileHashSHA1(benchmark::State& state) { fileHash(state, DigestAlgorithm::sha1); }
void BM_OpenSSLDgstSHA1(benchmark::State& state) { opensslDgst(state, "-sha1"); }
void BM_FileHashSHA256(benchmark::State& state) { fileHash(state, DigestAlgorithm::sha256); }
void BM_OpenSSLDgstSHA256(benchmark::State& state) { opensslDgst(state, "-sha256"); }

const int rounds = bench::iterations(5);
// Tool and library alternate, so drift of the machine hits both alike.
BENCHMARK(BM_OpenSSLDgstSHA1)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileHashSHA1)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSLDgstSHA256)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileHashSHA256)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvenkast
