// What the managed server costs beyond the PostgreSQL tools it runs:
//  - `ensure` on a running server against one bare pg_isready;
//  - a cold `ensure` (download from loopback, extraction, initdb, start)
//    against a bare tar -xzf, initdb and pg_ctl start of the same package.
// Prints both ratios on its last lines. Runs as an unprivileged user (initdb
// refuses root); managed-postgres.sh arranges that.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/ProcessSetup.hpp"
#include "Foundation/URL.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvenkast::ManagedPostgres;

fs::path scratch;
std::string packageURL;

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Runs a tool and waits; output goes where ours goes. Returns the exit code.
int run(const std::vector<std::string>& command) {
    std::vector<std::string> copy = command;
    std::vector<char*> argv;
    for (auto& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ManagedPostgres::Settings settingsFor(const fs::path& root) {
    auto settings = ManagedPostgres::Settings::builtIn();
    settings.root = root;
    settings.connection.port = freePort();
    settings.packageURL = orvenkast::URL::fromTrusted(packageURL);
    settings.temporaryDirectory = scratch / "tmp";
    fs::create_directories(settings.temporaryDirectory);
    return settings;
}

void stopServer(const fs::path& pgsql, const fs::path& data) {
    run({(pgsql / "bin" / "pg_ctl").string(), "-D", data.string(), "-m", "immediate", "-w", "stop"});
}

std::vector<std::string> initdbArguments(const fs::path& pgsql, const fs::path& data, const fs::path& passwordFile) {
    return {(pgsql / "bin" / "initdb").string(), "-D", data.string(), "-U", "orvenkast",
            "--pwfile=" + passwordFile.string(), "-E", "UTF8", "--auth=scram-sha-256", "--locale-provider=icu",
            "--icu-locale=es-MX", "--locale=es_MX.UTF-8"};
}

std::vector<std::string> pgCtlStartArguments(const fs::path& pgsql, const fs::path& data, const fs::path& log, int port) {
    return {(pgsql / "bin" / "pg_ctl").string(), "-D", data.string(), "-l", log.string(), "-o",
            "-p " + std::to_string(port), "-w", "-t", "180", "start"};
}

// One server for the two "running" benchmarks.
ManagedPostgres& runningServer() {
    static ManagedPostgres* server = [] {
        auto* instance = new ManagedPostgres(settingsFor(scratch / "running"));
        instance->ensure([](std::string) {});
        return instance;
    }();
    return *server;
}

void BM_EnsureOnRunningServer(benchmark::State& state) {
    ManagedPostgres& server = runningServer();
    for (auto _ : state) server.ensure([](std::string) {});
}

void BM_BarePgIsReady(benchmark::State& state) {
    ManagedPostgres& server = runningServer();
    const std::vector<std::string> command{(server.settings().root / "pgsql" / "bin" / "pg_isready").string(),
                                           "-h", "127.0.0.1", "-p", std::to_string(server.settings().connection.port),
                                           "-U", "orvenkast", "-d", "postgres", "-t", "3"};
    for (auto _ : state) {
        if (run(command) != 0) state.SkipWithError("pg_isready failed");
    }
}

void BM_ColdEnsure(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        const fs::path root = scratch / ("cold-" + std::to_string(round++));
        ManagedPostgres server(settingsFor(root));
        server.ensure([](std::string) {});
        state.PauseTiming();
        stopServer(root / "pgsql", root / "data");
        fs::remove_all(root);
        state.ResumeTiming();
    }
}

void BM_BareTarInitdbPgCtl(benchmark::State& state) {
    int round = 0;
    const fs::path passwordFile = scratch / "pgpw";
    std::ofstream(passwordFile) << "benchmark";
    for (auto _ : state) {
        const fs::path root = scratch / ("bare-" + std::to_string(round++));
        // The package's own data folder stays in package/, out of initdb's way.
        fs::create_directories(root / "package");
        const fs::path pgsql = root / "package" / "pgsql";
        run({"/usr/bin/tar", "-xzf", ORVENKAST_POSTGRES_FIXTURE, "-C", (root / "package").string()});
        run(initdbArguments(pgsql, root / "data", passwordFile));
        run(pgCtlStartArguments(pgsql, root / "data", root / "postgres.log", freePort()));
        state.PauseTiming();
        stopServer(pgsql, root / "data");
        fs::remove_all(root);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_EnsureOnRunningServer)->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_BarePgIsReady)->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ColdEnsure)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTarInitdbPgCtl)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the medians for the ratio lines.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

std::string twoDecimals(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(buffer, end) : "?";
}

}  // namespace

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    if (geteuid() == 0) {
        std::fprintf(stderr, "initdb refuses root: run this as an unprivileged user (managed-postgres.sh does)\n");
        return 2;
    }
    char pattern[] = "/tmp/orvenkast-pg-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    scratch = pattern;
    fs::create_directories(scratch / "home");
    setenv("ORVENKAST_HOME", (scratch / "home").c_str(), 1);

    httplib::Server http;
    http.Get("/install/postgresql-macos-universal.tar.gz", [](const httplib::Request&, httplib::Response& response) {
        std::ifstream in(ORVENKAST_POSTGRES_FIXTURE, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        response.set_content(std::move(body), "application/gzip");
    });
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { http.listen_after_bind(); });
    packageURL = "http://127.0.0.1:" + std::to_string(port) + "/install/postgresql-macos-universal.tar.gz";

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const fs::path running = scratch / "running";
    if (fs::exists(running / "data")) stopServer(running / "pgsql", running / "data");
    http.stop();
    serving.join();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);

    auto ratio = [&](const char* ours, const char* bare) {
        const auto a = reporter.medians.find(ours);
        const auto b = reporter.medians.find(bare);
        if (a == reporter.medians.end() || b == reporter.medians.end() || b->second <= 0) return std::string("?");
        return twoDecimals(a->second / b->second);
    };
    std::printf("ensure on a running server / bare pg_isready (median): %s (goal: at most 1.30)\n",
                ratio("BM_EnsureOnRunningServer", "BM_BarePgIsReady").c_str());
    std::printf("cold ensure / bare tar + initdb + pg_ctl start (median): %s (goal: at most 1.30)\n",
                ratio("BM_ColdEnsure", "BM_BareTarInitdbPgCtl").c_str());
    return 0;
}
