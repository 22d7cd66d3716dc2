// A test process that a signal ends leaves no PostgreSQL server running:
// TestMainProbe starts a real server in a child test process, which is then
// sent SIGINT (Ctrl+C), SIGTERM or SIGKILL. An interrupted process also
// leaves no scratch folder, with a server or without; a killed one keeps
// it, as a crashed one does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "Config/Environment.hpp"
#include "Foundation/FileIO.hpp"
#include "Process/ChildSpawn.hpp"
#include "Process/ProcessInspector.hpp"
#include "Support/RealPostgres.hpp"
#include "Support/ServerWatchdog.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Case {
    const char* name;
    bool withServer;
    int signalNumber;
    bool keepsScratchFolder;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

/// Polls `done` every 20 ms until it holds or `limit` has passed; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class SignalledTestProcess : public test::RealPostgresTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        if (probe_ > 0 && !probeStatus_) {
            ::kill(probe_, SIGKILL);
            ::waitpid(probe_, nullptr, 0);
        }
        test::RealPostgresTest::TearDown();
    }

    void startProbe(bool withServer) {
        Environment environment = processEnvironment();
        environment.erase("ORVENKAST_KEEP_TEST_FILES");
        environment["ORVENKAST_TEST_TMPDIR"] = scratches_.string();
        environment["ORVENKAST_PROBE_REPORT"] = report_.string();
        environment["ORVENKAST_REQUIRE_POSTGRES"] = "1";
        fs::create_directories(scratches_);
        const UniqueFd output(::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(output);
        ChildSpawnRequest request;
        request.executable = test::helperProgram("TestMainProbe");
        request.arguments = {withServer ? "--gtest_filter=ProbeServer.RunsUntilSignalled"
                                        : "--gtest_filter=ProbeRun.SleepsUntilSignalled"};
        request.environment = environment;
        request.standardOutput = output.get();
        request.standardError = output.get();
        probe_ = spawnChild(request);
    }

    /// Whether the probe has ended (and is reaped), keeping its wait status.
    bool probeEnded() {
        if (probeStatus_) return true;
        int status = 0;
        if (::waitpid(probe_, &status, WNOHANG) != probe_) return false;
        probeStatus_ = status;
        return true;
    }

    std::string probeOutput() const { return "probe output:\n" + test::readFile(output_); }

    const test::TemporaryDirectory folder_;
    const fs::path scratches_ = folder_ / "scratches";
    const fs::path report_ = folder_ / "report";
    const fs::path output_ = folder_ / "probe.log";
    pid_t probe_ = -1;
    std::optional<int> probeStatus_;
};

TEST_P(SignalledTestProcess, LeavesNoServerAndNoFolderUnlessKilled) {
    const Case& row = GetParam();
    startProbe(row.withServer);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(report_) || probeEnded(); }, 300s)) << probeOutput();
    ASSERT_TRUE(fs::exists(report_)) << probeOutput();
    const fs::path pgCtl = test::InstalledPostgres::binaries() / "pg_ctl";
    const fs::path dataFolder = test::readFile(report_);
    std::optional<pid_t> postmaster;
    if (row.withServer) {
        // Should the probe's own stop fail, this test's end stops the server.
        stopAtEnd(pgCtl, dataFolder);
        postmaster = test::runningPostmaster(pgCtl, dataFolder);
        ASSERT_TRUE(postmaster) << dataFolder;
    }

    ASSERT_EQ(::kill(probe_, row.signalNumber), 0);
    ASSERT_TRUE(waitUntil([&] { return probeEnded(); }, 60s)) << probeOutput();
    EXPECT_TRUE(WIFSIGNALED(*probeStatus_) && WTERMSIG(*probeStatus_) == row.signalNumber)
        << "wait status " << *probeStatus_ << "\n" << probeOutput();

    if (postmaster) {
        // The server was the probe's child (it is a child subreaper) and is
        // now ours: reaped here once it ends.
        const fs::path program = fs::weakly_canonical(test::InstalledPostgres::binaries()) / "postgres";
        EXPECT_TRUE(waitUntil(
            [&] {
                ::waitpid(*postmaster, nullptr, WNOHANG);
                return ProcessInspector::executablePath(*postmaster) != program;
            },
            30s))
            << "the server " << *postmaster << " still runs\n" << probeOutput();
    }
    if (row.keepsScratchFolder) {
        EXPECT_FALSE(fs::is_empty(scratches_));
    } else {
        EXPECT_TRUE(waitUntil([&] { return fs::is_empty(scratches_); }, 30s))
            << "the scratch folder is still there\n" << probeOutput();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledTestProcess,
                         ::testing::Values(Case{"InterruptedWithAServer", true, SIGINT, false},
                                           Case{"TerminatedWithAServer", true, SIGTERM, false},
                                           Case{"KilledWithAServer", true, SIGKILL, true},
                                           Case{"InterruptedWithoutServer", false, SIGINT, false},
                                           Case{"TerminatedWithoutServer", false, SIGTERM, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvenkast
