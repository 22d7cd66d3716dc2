// HTTP::download against `curl -o` from the same loopback server to the
// same disk in the same run. The size comes from ORVENKAST_BENCH_BYTES
// (default 64 MiB); the comparison script runs 1 GiB. peak_rss_MiB is the
// whole process's peak during the downloads, the in-process server included.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "Net/HTTP.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by both benchmarks. `server` is already constructed when the constructor body runs, so
// the body can first write data.bin and then register the folder it lies in.
struct Fixture {
    Fixture() {
        fs::create_directories(bench::scratchDirectory() / "served");
        bench::makeFile(bench::scratchDirectory() / "served" / "data.bin", bench::dataSize(64 << 20));
        server.serveFolder("/files/", bench::scratchDirectory() / "served");
    }
    URL source() const { return server.url("/files/data.bin"); }
    fs::path destination() const { return bench::scratchDirectory() / "downloaded.bin"; }
    test::LoopbackServer server;
};

// Built on the first call, which both benchmarks make before their timed loop, so writing the data
// file is in neither measurement. The static then keeps the server up for the benchmark that runs
// second.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_HTTPDownload(benchmark::State& state) {
    auto& f = fixture();
    HTTP::DownloadOptions options;
    options.timeout = 30s;
    options.resourceTimeout = 14400s;
    std::int64_t reports = 0;
    options.progress = [&](std::int64_t, std::optional<std::int64_t>) { ++reports; };
    // Reset only after the fixture exists, so that creating the file does not count towards the
    // peak.
    bench::resetPeakResident();
    for (auto _ : state) {
        HTTP::download(f.source(), f.destination(), options);
        // Deleting is left out of the time, and every iteration starts without a destination file.
        state.PauseTiming();
        fs::remove(f.destination());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bench::dataSize(64 << 20));
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
    // The mean per download: 500 reports over 5 iterations give 100.
    state.counters["progress_reports"] = static_cast<double>(reports) / static_cast<double>(state.iterations());
}

void BM_CurlDownload(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // With -f an HTTP error status makes curl fail instead of saving the error page as the
        // download.
        bench::runQuietly({"curl", "-s", "-f", "-o", f.destination().string(), f.source().absoluteString()});
        state.PauseTiming();
        fs::remove(f.destination());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bench::dataSize(64 << 20));
}

const int rounds = bench::iterations(5);
// Wall time is needed here, as curl's work happens in a child process whose CPU time is not this
// thread's.
BENCHMARK(BM_CurlDownload)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPDownload)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvenkast
