// BundleSync::isCurrent over a current bundle against coreutils' sha1sum over
// the same files, in the same run with a warm cache; and over the same bundle
// with a manifest whose first file has another size, which must be answered
// without reading any file. The bundle has ORVENKAST_BENCH_BUNDLE_FILES files
// (default 2000) and ORVENKAST_BENCH_BUNDLE_BYTES bytes in all (default
// 200 MB).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Text.hpp"
#include "Release/BundleSync.hpp"
#include "Support/BenchmarkSupport.hpp"

namespace orvenkast {
namespace {

std::int64_t setting(const char* name, std::int64_t fallback) {
    const char* value = std::getenv(name);
    return value ? text::toInteger<std::int64_t>(value).value_or(fallback) : fallback;
}

struct Bundle {
    std::filesystem::path root;
    std::vector<ReleaseFile> entries;
    std::int64_t bytes = 0;
    std::vector<std::string> sha1sumArguments{"sha1sum"};
};

// Files spread over 40 folders, like a bundle's resources; their manifest
// comes from FileHash, and writing them leaves them in the page cache.
const Bundle& bundle() {
    static const Bundle instance = [] {
        Bundle b;
        b.root = bench::scratchDirectory() / "Orvenkast ERP.app";
        const std::int64_t count = std::max<std::int64_t>(1, setting("ORVENKAST_BENCH_BUNDLE_FILES", 2000));
        const std::int64_t each = setting("ORVENKAST_BENCH_BUNDLE_BYTES", 200'000'000) / count;
        for (std::int64_t index = 0; index < count; ++index) {
            const std::string relative =
                index == 0 ? std::string("Contents/MacOS/OrvenkastLauncher")
                           : "Contents/Resources/folder-" + text::fromInteger(index % 40) + "/file-" +
                                 text::fromInteger(index);
            const auto path = b.root / relative;
            std::filesystem::create_directories(path.parent_path());
            bench::makeFile(path, each);
            b.entries.push_back({relative, each, FileHash::sha1(path)});
            b.sha1sumArguments.push_back(path.string());
            b.bytes += each;
        }
        return b;
    }();
    return instance;
}

void BM_Sha1sumOfTheBundle(benchmark::State& state) {
    const auto& b = bundle();
    for (auto _ : state) bench::runQuietly(b.sha1sumArguments);
    state.SetBytesProcessed(state.iterations() * b.bytes);
}

void BM_BundleSyncIsCurrent(benchmark::State& state) {
    const auto& b = bundle();
    for (auto _ : state) {
        if (!BundleSync::isCurrent(b.root, b.entries)) state.SkipWithError("the bundle is not current");
    }
    state.SetBytesProcessed(state.iterations() * b.bytes);
}

void BM_BundleSyncIsCurrentFirstSizeDiffers(benchmark::State& state) {
    const auto& b = bundle();
    auto entries = b.entries;
    entries.front().size += 1;
    for (auto _ : state) {
        if (BundleSync::isCurrent(b.root, entries)) state.SkipWithError("a wrong size was taken as current");
    }
}

const int rounds = bench::iterations(5);
// Tool and library alternate, so drift of the machine hits both alike.
BENCHMARK(BM_Sha1sumOfTheBundle)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleSyncIsCurrent)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleSyncIsCurrentFirstSizeDiffers)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvenkast
