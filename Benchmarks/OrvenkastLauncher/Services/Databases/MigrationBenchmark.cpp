// What a migration from an installed server costs beyond the tools it
// drives, in the same run on the same servers: `MigrationService::migrate`
// with the installed-server source (journal writes, the pending-count and
// version queries, pg_dump, the sanitiser's pass, the atomic restore over
// the existing target, the validation, the configuration) against a bare
// `pg_dump --format=plain --no-owner --no-acl --file` from the same server
// followed by CREATE DATABASE plus `psql -X -1 -v ON_ERROR_STOP=1 -f` of that
// file on the managed server (goal: at most 1.2 ×).
//
// The installed server is Debian's PostgreSQL 15 in a cluster of the
// benchmark's own (as the tests' InstalledPostgres), holding an ERP-shaped
// database of about ORVENKAST_BENCH_BYTES of plain dump (64 MiB unless set)
// owned by a login role; the managed server is the fixture package's. Each
// round runs both sides, a CHECKPOINT on both servers before each; the
// counters are medians of ORVENKAST_BENCH_ITERATIONS rounds (3 unless set).
// initdb refuses root: Benchmarks/compare-branch-databases.sh runs this as
// an unprivileged user and prints the ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Services/Databases/MigrationService.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "BenchmarkDatabases.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/InstalledPostgres.hpp"
#include "Support/LoopbackServer.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::median;
using bench::timed;

const ImplementationKey kKey{"bench", "Bench", "PROD"};
const std::string kSource = "bench_erp";
const std::string kTarget = "bench_1";
const std::string kPassword = "bench-password";

struct Fixture {
    Fixture() : managed(test::LoopbackServer::closedPort()) {
        const fs::path root = managed.root();
        const PostgresClient& client = managed.client();

        installed = std::make_unique<test::InstalledPostgres>(bench::scratchDirectory() / "installed",
                                                              test::LoopbackServer::closedPort());
        fill(bench::dataSize(64 * 1024 * 1024));

        SnapshotService::Settings snapshotSettings = SnapshotService::Settings::builtIn();
        snapshotSettings.client = client;
        snapshotSettings.lockFolder = root;
        snapshots = std::make_unique<SnapshotService>(snapshotSettings);
        MigrationService::Settings migrationSettings = MigrationService::Settings::builtIn();
        migrationSettings.psql = managed.server().psql();
        migrationSettings.pgDump = root / "pgsql" / "bin" / "pg_dump";
        migrationSettings.client = client;
        migrationSettings.snapshotService = snapshots.get();
        migrationSettings.pgDumpPatterns = {};
        migration = std::make_unique<MigrationService>(migrationSettings);
    }
    ~Fixture() {
        try {
            bench::runQuietly({installed->pgCtl().string(), "-D", installed->dataFolder().string(), "-m", "immediate",
                               "-w", "stop"});
        } catch (...) {
        }
    }

    // The snapshot benchmark's ERP shape, with the columns the migration
    // reads (ov_branch.deleted, a Boolean tsent), every transaction sent.
    void fill(std::int64_t bytes) {
        const std::int64_t rows = std::max<std::int64_t>(bytes / 110, 1000);
        installed->createOwnedDatabase(bench::kRole, kPassword, kSource);
        std::string sql =
            "SET ROLE " + bench::kRole + ";"
            "CREATE TABLE ov_branch (id bigint PRIMARY KEY, name text, deleted boolean NOT NULL DEFAULT false);"
            "INSERT INTO ov_branch VALUES (1, 'bench', false);"
            "CREATE TABLE ov_transaction (id bigserial PRIMARY KEY, branch bigint NOT NULL, tserverid bigint NOT NULL, "
            "deleted boolean NOT NULL DEFAULT false, tsent boolean NOT NULL DEFAULT false, payload text);"
            "INSERT INTO ov_transaction (branch, tserverid, tsent, payload) SELECT 1, g, true, md5(g::text) || "
            "md5((g * 3)::text) FROM generate_series(1, " + text::fromInteger(rows) + ") AS g;"
            "CREATE SCHEMA mobile; CREATE TABLE mobile.device (id int);";
        for (int i = 0; i < 300; ++i) {
            const std::string table = "ov_catalog_" + std::to_string(i);
            sql += "CREATE TABLE " + table + " (id int PRIMARY KEY, label text); GRANT SELECT ON " + table +
                   " TO PUBLIC;";
        }
        installed->execute(kSource, sql);
    }

    // The stored connection to the installed server, as a migration finds it.
    void storeProfile() const {
        ImplementationConfig::update(kKey.name, [&](std::vector<ImplementationConfig::Entry>) {
            return std::vector<ImplementationConfig::Entry>{
                {"postgres.host", "127.0.0.1"}, {"postgres.port", text::fromInteger(installed->port())},
                {"postgres.database", kSource}, {"postgres.user", bench::kRole},
                {"postgres.password", kPassword}, {"branch", "1"}};
        });
    }

    void checkpoints() const {
        managed.client().admin("CHECKPOINT;");
        installed->execute("postgres", "CHECKPOINT;");
    }

    std::vector<std::string> managedPsql(const std::string& database) const {
        const auto& connection = managed.server().settings().connection;
        return {managed.server().psql().string(), "-X", "-h", "127.0.0.1", "-p", std::to_string(connection.port), "-U",
                connection.superuser, "-d", database};
    }

    bench::ScratchServer managed;
    std::unique_ptr<test::InstalledPostgres> installed;
    std::unique_ptr<SnapshotService> snapshots;
    std::unique_ptr<MigrationService> migration;
};

void BM_Migration(benchmark::State& state) {
    Fixture f;
    const fs::path bareDump = bench::scratchDirectory() / "bare.sql";
    const fs::path pgDump = f.managed.server().settings().root / "pgsql" / "bin" / "pg_dump";
    // The target each timed migration replaces, as after an earlier attempt.
    f.storeProfile();
    f.migration->migrate(kKey, MigrationSource::systemPostgres, std::nullopt, kKey.name, {});

    std::vector<double> baseline, migration;
    for (auto _ : state) {
        for (int round = 0; round < bench::iterations(3); ++round) {
            fs::remove(bareDump);
            f.managed.client().admin("DROP DATABASE IF EXISTS bench_plain;");
            f.checkpoints();
            baseline.push_back(timed([&] {
                setenv("PGPASSWORD", kPassword.c_str(), 1);
                bench::runQuietly({pgDump.string(), "--host", "127.0.0.1", "--port",
                                   std::to_string(f.installed->port()), "--username", bench::kRole, "--dbname", kSource,
                                   "--format=plain", "--no-owner", "--no-acl", "--file", bareDump.string()});
                setenv("PGPASSWORD", std::string(AppConfig::postgresPassword()).c_str(), 1);
                auto create = f.managedPsql("postgres");
                create.insert(create.end(), {"-c", "CREATE DATABASE bench_plain;"});
                auto load = f.managedPsql("bench_plain");
                load.insert(load.end(), {"-q", "-1", "-v", "ON_ERROR_STOP=1", "-f", bareDump.string()});
                bench::runQuietly(create);
                bench::runQuietly(load);
                unsetenv("PGPASSWORD");
            }));

            f.storeProfile();
            f.checkpoints();
            migration.push_back(timed([&] {
                f.migration->migrate(kKey, MigrationSource::systemPostgres, std::nullopt, kKey.name, {});
            }));
        }
    }
    state.counters["migration_dump_MiB"] = static_cast<double>(*FileHash::size(bareDump)) / (1024.0 * 1024.0);
    state.counters["migration_baseline_s"] = median(baseline);
    state.counters["migration_s"] = median(migration);
    f.managed.client().admin("DROP DATABASE IF EXISTS bench_plain;");
}

BENCHMARK(BM_Migration)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvenkast
