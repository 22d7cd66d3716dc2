#include "Support/RealPostgres.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "Foundation/Text.hpp"
#include "Process/ProcessInspector.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The postmaster's id from the first line of its lock file, when that names
/// a live process that runs the "postgres" beside `pgCtl`.
std::optional<pid_t> runningPostmaster(const fs::path& pgCtl, const fs::path& dataFolder) {
    const auto lines = test::lines(readFile(dataFolder / "postmaster.pid"));
    if (lines.empty()) return std::nullopt;
    const auto pid = text::toInteger<pid_t>(lines.front());
    if (!pid || *pid <= 0) return std::nullopt;
    std::error_code error;
    const fs::path tools = fs::weakly_canonical(pgCtl.parent_path(), error);
    const auto executable = ProcessInspector::executablePath(*pid);
    if (error || !executable || *executable != tools / "postgres") return std::nullopt;
    return pid;
}

}  // namespace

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
    return directory_ / (std::string(name) + "-" + text::fromInteger(roots_++));
}

int RealPostgresTest::freePort() { return LoopbackServer::closedPort(); }

void RealPostgresTest::stopAtEnd(fs::path pgCtl, fs::path dataFolder) {
    clusters_.emplace_back(std::move(pgCtl), std::move(dataFolder));
}

InstalledPostgres& RealPostgresTest::startInstalledServer() {
    const fs::path root = newRoot("installed");
    // Registered before the start, so that a start that fails half-way
    // still has its server stopped.
    stopAtEnd(InstalledPostgres::binaries() / "pg_ctl", root / "data");
    installed_.push_back(std::make_unique<InstalledPostgres>(root, freePort()));
    return *installed_.back();
}

void RealPostgresTest::stopServer(const fs::path& pgCtl, const fs::path& dataFolder) {
    const auto pid = runningPostmaster(pgCtl, dataFolder);
    if (!pid) return;
    ProcessOptions options;
    options.timeout = 60s;
    options.operation = "Detención de PostgreSQL en las pruebas";
    ProcessRunner::runBlocking(pgCtl, {"-D", dataFolder.string(), "-m", "fast", "-w", "stop"}, options);
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (::waitpid(*pid, &status, WNOHANG) == *pid || ::kill(*pid, 0) != 0) return;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the server " << *pid << " of " << dataFolder << " did not stop";
}

}  // namespace orvenkast::test
