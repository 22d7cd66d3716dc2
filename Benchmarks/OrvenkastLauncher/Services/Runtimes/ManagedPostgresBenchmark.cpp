// What the managed server costs beyond the PostgreSQL tools it runs, in the
// same run on the same package:
//  - `ensure` on a running server, once per process (EnsureOnceProbe),
//    against one bare pg_isready process; and, for information, `ensure`
//    in this process;
//  - a cold `ensure` (download from loopback, extraction, initdb, start)
//    against a bare tar -xzf, initdb and pg_ctl start.
// initdb refuses root: Benchmarks/compare-managed-postgres.sh runs this as
// an unprivileged user and prints the ratios.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    Fixture() {
        // The data folder (and its diagnostic log) below the scratch folder,
        // set before anything reads the layout.
        setenv("ORVENKAST_HOME", (bench::scratchDirectory() / "home").c_str(), 1);
        server.serveFolder("/install/", fs::path(ORVENKAST_POSTGRES_FIXTURE).parent_path());
        std::ofstream(passwordFile()) << "benchmark";
    }
    ~Fixture() {
        if (running) stop(running->settings().root / "pgsql", running->settings().root / "data");
    }

    ManagedPostgres::Settings settingsFor(const fs::path& root) const {
        auto settings = ManagedPostgres::Settings::builtIn();
        settings.root = root;
        settings.connection.port = test::LoopbackServer::closedPort();
        settings.packageURL = server.url("/install/postgresql-macos-universal.tar.gz");
        settings.temporaryDirectory = bench::scratchDirectory();
        return settings;
    }
    static void stop(const fs::path& pgsql, const fs::path& data) {
        bench::runQuietly({(pgsql / "bin" / "pg_ctl").string(), "-D", data.string(), "-m", "immediate", "-w", "stop"});
    }
    static fs::path passwordFile() { return bench::scratchDirectory() / "pgpw"; }

    ManagedPostgres& runningServer() {
        if (!running) {
            running = std::make_unique<ManagedPostgres>(settingsFor(bench::scratchDirectory() / "running"));
            running->ensure([](std::string) {});
        }
        return *running;
    }

    test::LoopbackServer server;
    std::unique_ptr<ManagedPostgres> running;
    int round = 0;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_EnsureOnRunningServer(benchmark::State& state) {
    const ManagedPostgres& server = fixture().runningServer();
    const std::vector<std::string> command{ORVENKAST_ENSURE_ONCE_PROBE, server.settings().root.string(),
                                           std::to_string(server.settings().connection.port)};
    for (auto _ : state) bench::runQuietly(command);
}

void BM_EnsureOnRunningServerInProcess(benchmark::State& state) {
    ManagedPostgres& server = fixture().runningServer();
    for (auto _ : state) server.ensure([](std::string) {});
}

void BM_BarePgIsReady(benchmark::State& state) {
    const ManagedPostgres& server = fixture().runningServer();
    const std::vector<std::string> command{(server.settings().root / "pgsql" / "bin" / "pg_isready").string(),
                                           "-h", "127.0.0.1", "-p", std::to_string(server.settings().connection.port),
                                           "-U", "orvenkast", "-d", "postgres", "-t", "3"};
    for (auto _ : state) bench::runQuietly(command);
}

void BM_ColdEnsure(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const fs::path root = bench::scratchDirectory() / ("cold-" + std::to_string(f.round++));
        ManagedPostgres server(f.settingsFor(root));
        server.ensure([](std::string) {});
        state.PauseTiming();
        Fixture::stop(root / "pgsql", root / "data");
        fs::remove_all(root);
        state.ResumeTiming();
    }
}

void BM_BareTarInitdbPgCtl(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const fs::path root = bench::scratchDirectory() / ("bare-" + std::to_string(f.round++));
        // Unpacked in a folder of its own: the package's data folder stays out of initdb's way.
        fs::create_directories(root / "package");
        const fs::path pgsql = root / "package" / "pgsql";
        const fs::path data = root / "data";
        bench::runQuietly({"tar", "-xzf", ORVENKAST_POSTGRES_FIXTURE, "-C", (root / "package").string()});
        bench::runQuietly({(pgsql / "bin" / "initdb").string(), "-D", data.string(), "-U", "orvenkast",
                           "--pwfile=" + Fixture::passwordFile().string(), "-E", "UTF8", "--auth=scram-sha-256",
                           "--locale-provider=icu", "--icu-locale=es-MX", "--locale=es_MX.UTF-8"});
        bench::runQuietly({(pgsql / "bin" / "pg_ctl").string(), "-D", data.string(), "-l",
                           (root / "postgres.log").string(), "-o", "-p " + std::to_string(test::LoopbackServer::closedPort()), "-w", "-t",
                           "180", "start"});
        state.PauseTiming();
        Fixture::stop(pgsql, data);
        fs::remove_all(root);
        state.ResumeTiming();
    }
}

const int rounds = bench::iterations(3);
BENCHMARK(BM_EnsureOnRunningServer)->Iterations(30)->Repetitions(rounds)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_BarePgIsReady)->Iterations(30)->Repetitions(rounds)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_EnsureOnRunningServerInProcess)->Iterations(30)->Repetitions(rounds)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ColdEnsure)->Iterations(1)->Repetitions(rounds)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTarInitdbPgCtl)->Iterations(1)->Repetitions(rounds)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvenkast
