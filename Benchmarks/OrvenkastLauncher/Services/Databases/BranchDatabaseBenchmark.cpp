// What the branch database's restore costs beyond the tools it stands
// beside, in the same run on the same files and server: restoreAtomically
// of the filtered dump over an existing database (temporary database, psql,
// cursor check, schema drop, swap, drop of the old one) against CREATE
// DATABASE plus `psql -X -1 -v ON_ERROR_STOP=1 -f` of the same file (goal:
// at most 1.1 ×), and filter plus restore against the same baseline (no
// goal), at three sizes of dump: 50, 190 and 500 MiB (each divided by
// ORVENKAST_BENCH_RESTORE_DIVISOR when set), as the restore's fixed cost
// weighs most on the small ones. The filters' own comparison is
// FilterBenchmark.
// The dumps are real pg_dump output of an ERP-shaped database (owner and
// grant lines included). Each comparison alternates the sides, a CHECKPOINT
// before every restore, and reports medians of ORVENKAST_BENCH_ITERATIONS
// rounds (3 unless set) as counters. initdb refuses root:
// Benchmarks/compare-branch-databases.sh runs this as an unprivileged user
// and prints the ratios.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Services/Databases/SQLSanitizer.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "BenchmarkDatabases.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/LoopbackServer.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::median;
using bench::kRole;
using bench::timed;

struct Fixture {
    Fixture() : scratch(test::LoopbackServer::closedPort()) { scratch.client().admin("CREATE ROLE " + kRole + ";"); }

    fs::path makeDump(const std::string& name, std::int64_t bytes) const {
        return scratch.makeDump(name, bench::erpShapedSql(bytes, kRole));
    }

    void checkpoint() const { scratch.client().admin("CHECKPOINT;"); }

    std::vector<std::string> psql(const std::string& database) const {
        const auto& connection = scratch.server().settings().connection;
        return {scratch.server().psql().string(), "-X", "-h", "127.0.0.1", "-p", std::to_string(connection.port), "-U",
                connection.superuser, "-d", database};
    }

    bench::ScratchServer scratch;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The restore's sizes of dump in MiB, the benchmark's argument an index.
constexpr std::int64_t kRestoreMiB[] = {50, 190, 500};

// ORVENKAST_BENCH_RESTORE_DIVISOR, else 1: what the restore's sizes are
// divided by (a quick run).
std::int64_t restoreDivisor() {
    const char* value = getenv("ORVENKAST_BENCH_RESTORE_DIVISOR");
    return std::max<std::int64_t>(value ? text::toInteger<std::int64_t>(value).value_or(1) : 1, 1);
}

void BM_Restore(benchmark::State& state) {
    Fixture& f = fixture();
    const std::int64_t bytes = kRestoreMiB[state.range(0)] * 1024 * 1024 / restoreDivisor();
    const fs::path dump = f.makeDump("bench_restore", bytes);
    const fs::path filtered = bench::scratchDirectory() / "restore-filtered.sql";
    SnapshotService::removeUnsupportedSettings(dump, filtered);

    SnapshotService::Settings settings = SnapshotService::Settings::builtIn();
    settings.client = f.scratch.client();
    settings.lockFolder = f.scratch.root();
    settings.snapshots = bench::scratchDirectory() / "snapshots";
    SnapshotService service(settings);
    const auto ours = [&](const fs::path& sql) { service.restoreAtomically(f.scratch.client(), "bench_branch", sql, true, {}); };
    // The old database that each timed restore replaces, of the same size.
    f.scratch.client().admin("DROP DATABASE IF EXISTS bench_branch;");
    service.restoreAtomically(f.scratch.client(), "bench_branch", filtered, false, {});

    std::vector<double> baseline, restore, filterAndRestore;
    const fs::path refiltered = bench::scratchDirectory() / "refiltered.sql";
    for (auto _ : state) {
        for (int round = 0; round < bench::iterations(3); ++round) {
            f.scratch.client().admin("DROP DATABASE IF EXISTS bench_plain;");
            f.checkpoint();
            baseline.push_back(timed([&] {
                auto create = f.psql("postgres");
                create.insert(create.end(), {"-c", "CREATE DATABASE bench_plain;"});
                auto load = f.psql("bench_plain");
                load.insert(load.end(), {"-q", "-1", "-v", "ON_ERROR_STOP=1", "-f", filtered.string()});
                setenv("PGPASSWORD", std::string(AppConfig::postgresPassword()).c_str(), 1);
                bench::runQuietly(create);
                bench::runQuietly(load);
                unsetenv("PGPASSWORD");
            }));
            f.checkpoint();
            restore.push_back(timed([&] { ours(filtered); }));
            f.checkpoint();
            filterAndRestore.push_back(timed([&] {
                SnapshotService::removeUnsupportedSettings(dump, refiltered);
                ours(refiltered);
            }));
        }
    }
    f.scratch.client().admin("DROP DATABASE IF EXISTS bench_plain;");
    f.scratch.client().admin("DROP DATABASE IF EXISTS bench_branch;");
    f.checkpoint();
    state.counters["restore_dump_MiB"] = static_cast<double>(*FileHash::size(filtered)) / (1024.0 * 1024.0);
    state.counters["baseline_s"] = median(baseline);
    state.counters["restore_s"] = median(restore);
    state.counters["filter_restore_s"] = median(filterAndRestore);
    for (const auto& file : {dump, filtered, refiltered}) fs::remove(file);
}

BENCHMARK(BM_Restore)->DenseRange(0, 2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvenkast
