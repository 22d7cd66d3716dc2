#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;

namespace {

ProcessResult osascript(std::string statement) {
    ProcessOptions options;
    options.operation = "Prueba";
    options.input = std::move(statement);
    return ProcessRunner::runBlocking(test::standInProgram("osascript"), {}, options);
}

// The stand-in runs a script directly only as root; for another user it
// would need pkexec, which no test may wait on.
constexpr const char* kRunsScriptsAsRoot = "the osascript stand-in runs administrator scripts directly only as root";

}  // namespace

TEST(OsascriptStandInAsRoot, RunsTheAdministratorStatement) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT(kRunsScriptsAsRoot);
    const auto ok = osascript("do shell script \"echo \\\"hola\\\" \\\\\" with prompt \"p\" with administrator privileges\n");
    EXPECT_EQ(ok.exitCode, 0) << ok.standardError;
    EXPECT_EQ(ok.standardOutput, "hola \\\n");
}

TEST(OsascriptStandInAsRoot, RunsTheCommandWithTheFixedPathOfDoShellScript) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT(kRunsScriptsAsRoot);
    // Whatever PATH the caller has, a command finds only the system's tools.
    ProcessOptions options;
    options.operation = "Prueba";
    options.environment = Environment{{"PATH", "/tmp/evil:/usr/local/bin:/usr/bin"}};
    options.input = "do shell script \"printf '%s' \\\"$PATH\\\"\" with prompt \"p\" with administrator privileges";
    const auto result = ProcessRunner::runBlocking(test::standInProgram("osascript"), {}, options);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "/usr/bin:/bin:/usr/sbin:/sbin\n");
}

TEST(OsascriptStandIn, RefusesEveryOtherStatement) {
    const std::vector<std::string> refused = {
        "",
        "display dialog \"x\"",
        "do shell script \"true\"",
        "do shell script \"true\" with administrator privileges",
        "do shell script \"true\" with prompt \"p\" with administrator privileges; do shell script \"x\"",
        "do shell script \"unterminated with prompt \"p\" with administrator privileges",
        "do shell script \"bad \\q escape\" with prompt \"p\" with administrator privileges",
    };
    for (const auto& statement : refused) {
        const auto result = osascript(statement);
        EXPECT_EQ(result.exitCode, 1) << statement;
        EXPECT_EQ(result.standardError, "syntax error: Sentencia no admitida por este sustituto de osascript. (-2741)\n")
            << statement;
    }
}

TEST(OsascriptStandInAsRoot, FailureReportsOutputAndStatus) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT(kRunsScriptsAsRoot);
    const auto failed =
        osascript("do shell script \"echo uno; echo dos >&2; exit 4\" with prompt \"p\" with administrator privileges");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.standardError, "execution error: dos (4)\n");
    EXPECT_EQ(failed.standardOutput, "");
}
