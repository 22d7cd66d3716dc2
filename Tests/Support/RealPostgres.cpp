/*
 * Keeps a list of the clusters a test has registered and shuts them down in TearDown, newest
 * first. Registration goes to the server watchdog as well as to that list, so it has to come
 * before the server starts. Stopping means asking pg_ctl and then watching the postmaster's
 * process itself.
 */
#include "Support/RealPostgres.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/ServerWatchdog.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void RealPostgresTest::SetUp() {
    ORVENKAST_REQUIRE_REAL_POSTGRES();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void RealPostgresTest::TearDown() {
    for (auto cluster = clusters_.rbegin(); cluster != clusters_.rend(); ++cluster) {
        stopServer(cluster->first, cluster->second);
    }
}

fs::path RealPostgresTest::newRoot(std::string_view name) {
    // The counter makes names differ within a test: "installed-0", then "installed-1".
    return directory_ / (std::string(name) + "-" + text::fromInteger(roots_++));
}

int RealPostgresTest::freePort() { return LoopbackServer::closedPort(); }

void RealPostgresTest::stopAtEnd(fs::path pgCtl, fs::path dataFolder) {
    watchServer(pgCtl, dataFolder);
    clusters_.emplace_back(std::move(pgCtl), std::move(dataFolder));
}

InstalledPostgres& RealPostgresTest::startInstalledServer() {
    const fs::path root = newRoot("installed");
    // Registered before the start, so that a start that fails half-way
    // still has its server stopped.
    stopAtEnd(InstalledPostgres::binaries() / "pg_ctl", root / "data");
    // The vector holds pointers, so the returned reference stays valid when more servers are
    // added.
    installed_.push_back(std::make_unique<InstalledPostgres>(root, freePort()));
    return *installed_.back();
}

void RealPostgresTest::stopServer(const fs::path& pgCtl, const fs::path& dataFolder) {
    // Read before the stop, since a server that shuts down removes its postmaster.pid.
    const auto pid = runningPostmaster(pgCtl, dataFolder);
    if (!pid) return;
    ProcessOptions options;
    options.timeout = 60s;
    options.operation = "Detención de PostgreSQL en las pruebas";
    ProcessRunner::runBlocking(pgCtl, {"-D", dataFolder.string(), "-m", "fast", "-w", "stop"}, options);
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        // Up to 600 rounds of 50 ms make 30 s. waitpid reaps the server if it is our child; if it
        // is not, kill with signal 0 fails once the process is gone.
        if (::waitpid(*pid, &status, WNOHANG) == *pid || ::kill(*pid, 0) != 0) return;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the server " << *pid << " of " << dataFolder << " did not stop";
}

}  // namespace orvenkast::test
