// The program's defaults as the process runner and the HTTP client read
// them: the agent sets values of its own and must find its lines and its
// name there, never the launcher's.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;

namespace {

// Leaves the log field untouched, which is what makes the runner turn to the program's defaults
// for a place to write.
ProcessOptions withoutLog(std::string operation) {
    ProcessOptions options;
    options.operation = std::move(operation);
    return options;
}

std::string userAgentSeenBy(test::LoopbackServer& server) {
    server.answer("GET", "/ua", {200, "ok", "text/plain"});
    HTTP::send(HTTP::request(server.url("/ua")), HTTP::session(10s));
    return server.lastRequest().value().header("User-Agent").value_or("<none>");
}

}  // namespace

// Relies on the test main having set these values before the test body; nothing here sets them.
TEST(ProgramDefaults, TestsRunWithTheLaunchersValues) {
    const ProgramDefaults defaults = ProgramDefaults::current();
    EXPECT_EQ(defaults.processLog, &LogFile::launcher());
    EXPECT_EQ(defaults.remoteSupportLog, &LogFile::remoteSupport());
    EXPECT_EQ(defaults.userAgent, "OrvenkastLauncher-macOS/" + AppConfig::appVersion());
}

TEST(ProgramDefaults, ChildProcessLinesGoToTheProgramsOwnLog) {
    test::TemporaryDirectory folder;
    // The folder is declared before the logs, so it is destroyed after them and outlives their
    // files.
    LogFile agentLog("agent-diag.log", folder.path(), 1 << 20);
    // The defaults now hold the address of a local log, which is valid only until this test
    // returns. They must be set again before anything later logs through them.
    ProgramDefaults::set({.processLog = &agentLog, .remoteSupportLog = nullptr, .userAgent = "x/1"});

    ProcessRunner::runBlocking("/bin/true", {"uno"}, withoutLog("Del agente"));
    // One run writes exactly two lines, the start with its path and arguments and the exit with
    // its code. The counts of 2 further down rest on this.
    EXPECT_EQ(test::logMessages(agentLog),
              (std::vector<std::string>{"START Del agente: /bin/true uno", "EXITED Del agente code=0"}));
    EXPECT_TRUE(test::logMessages(LogFile::launcher()).empty()) << "nothing reaches the launcher's log";

    // A run that names its log still writes there.
    LogFile own("own.log", folder.path(), 1 << 20);
    ProcessOptions named = withoutLog("Propio");
    named.log = &own;
    ProcessRunner::runBlocking("/bin/true", {}, named);
    EXPECT_EQ(test::logMessages(own).size(), 2u);
    // Still the two lines of the first run. Had the named run also written to the default log,
    // there would be four.
    EXPECT_EQ(test::logMessages(agentLog).size(), 2u);
}

TEST(ProgramDefaults, AProgramThatSetsNoneLogsNoChildLinesAndNamesNoProgram) {
    // Needed first, because the test main has already put the launcher's values in place.
    ProgramDefaults::resetForTesting();
    ProcessRunner::runBlocking("/bin/true", {}, withoutLog("Sin programa"));
    // Without a default log the lines are dropped; they do not fall back to the launcher's file.
    EXPECT_TRUE(test::logMessages(LogFile::launcher()).empty());

    test::LoopbackServer server;
    // The name used when no program has set one, without a version.
    EXPECT_EQ(userAgentSeenBy(server), "Orvenkast");
}

TEST(ProgramDefaults, RequestsCarryTheProgramsUserAgent) {
    test::LoopbackServer server;
    EXPECT_EQ(userAgentSeenBy(server), "OrvenkastLauncher-macOS/" + AppConfig::appVersion());
    // The agent names its own version.
    ProgramDefaults::set({.processLog = nullptr, .remoteSupportLog = nullptr, .userAgent = "OrvenkastLauncher-macOS/0.1.10"});
    // The same server and path now see the new name, so the user agent is not fixed by the first
    // request.
    EXPECT_EQ(userAgentSeenBy(server), "OrvenkastLauncher-macOS/0.1.10");
    EXPECT_EQ(HTTP::userAgent(), "OrvenkastLauncher-macOS/0.1.10");
}
