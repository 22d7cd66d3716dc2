// ApplicationFiles::sync of an ERP folder that already matches its manifest
// (the hot path of every start), with the manifest served by the ERP server
// stand-in over loopback, against coreutils' sha1sum over the same files,
// in the same run with a warm cache. And the check of a first file whose
// listed size differs, which must be answered without reading it. The folder
// has ORVENKAST_BENCH_CLIENT_FILES files (default 2000) and
// ORVENKAST_BENCH_CLIENT_BYTES bytes in all (default 200 MB).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Text.hpp"
#include "Release/ReleaseManifest.hpp"
#include "Services/Client/ApplicationFiles.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/ErpServerStandIn.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

std::int64_t setting(const char* name, std::int64_t fallback) {
    const char* value = std::getenv(name);
    return value ? text::toInteger<std::int64_t>(value).value_or(fallback) : fallback;
}

const ImplementationKey acme{"acme", "Acme S.A.", "PROD"};

struct ClientFolder {
    fs::path folder;
    std::int64_t bytes = 0;
    ReleaseFile first;
    std::vector<std::string> sha1sumArguments{"sha1sum"};
    std::unique_ptr<test::ErpServerStandIn> erp;
    std::unique_ptr<ApplicationFiles> files;
};

// A client's files spread over 40 folders (the jar first), the manifest
// computed once from them and served verbatim.
ClientFolder& clientFolder() {
    static ClientFolder instance = [] {
        // The data folder (and its diagnostic log) below the scratch folder.
        setenv("ORVENKAST_HOME", (bench::scratchDirectory() / "home").c_str(), 1);
        ClientFolder c;
        c.folder = bench::scratchDirectory() / "erp-legacy";
        const std::int64_t count = std::max<std::int64_t>(1, setting("ORVENKAST_BENCH_CLIENT_FILES", 2000));
        const std::int64_t each = setting("ORVENKAST_BENCH_CLIENT_BYTES", 200'000'000) / count;
        for (std::int64_t index = 0; index < count; ++index) {
            const std::string relative = index == 0 ? std::string("target/orvenkast-erp-client.jar")
                                                    : "lib/folder-" + text::fromInteger(index % 40) + "/library-" +
                                                          text::fromInteger(index) + ".jar";
            const auto path = c.folder / relative;
            fs::create_directories(path.parent_path());
            bench::makeFile(path, each);
            c.sha1sumArguments.push_back(path.string());
            c.bytes += each;
        }
        c.erp = std::make_unique<test::ErpServerStandIn>(bench::scratchDirectory() / "published");
        c.erp->setManifest(test::ErpServerStandIn::manifestOf(c.folder));
        c.first = {"target/orvenkast-erp-client.jar", each, FileHash::sha1(c.folder / "target/orvenkast-erp-client.jar")};
        auto settings = ApplicationFiles::Settings::builtIn();
        settings.baseURL = c.erp->baseURLFunction();
        settings.erpFolder = [folder = c.folder](std::string_view) { return folder; };
        c.files = std::make_unique<ApplicationFiles>(settings);
        return c;
    }();
    return instance;
}

void BM_Sha1sumOfTheClientFiles(benchmark::State& state) {
    const auto& c = clientFolder();
    for (auto _ : state) bench::runQuietly(c.sha1sumArguments);
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_ApplicationFilesSyncUnchanged(benchmark::State& state) {
    auto& c = clientFolder();
    for (auto _ : state) {
        if (c.files->sync(acme, {}) != ApplicationFiles::Outcome::unchanged()) {
            state.SkipWithError("the folder did not match its manifest");
        }
    }
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_FirstFileOfAnotherSize(benchmark::State& state) {
    const auto& c = clientFolder();
    ReleaseFile other = c.first;
    other.size += 1;
    const fs::path jar = ReleaseManifest::localPath(other.relativePath, c.folder);
    for (auto _ : state) {
        if (ReleaseManifest::isCurrent(jar, other)) state.SkipWithError("a wrong size was taken as current");
    }
}

const int rounds = bench::iterations(5);
// The tool first, then the library, on the same files in the page cache.
BENCHMARK(BM_Sha1sumOfTheClientFiles)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplicationFilesSyncUnchanged)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFileOfAnotherSize)->UseRealTime()->Iterations(rounds)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvenkast
