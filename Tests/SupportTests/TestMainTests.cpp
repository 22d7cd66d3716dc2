// The shared test main from the outside: what a test binary leaves behind
// when it ends (TestMainProbe run as a child).

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

TEST(TestMain, APassingBinaryLeavesNoScratchFolderEvenWhenAChildOutlivesItsTest) {
    const test::TemporaryDirectory scratches;
    ProcessOptions options;
    options.operation = "test main probe";
    options.timeout = 60s;
    options.environment = Environment{{"ORVENKAST_TEST_TMPDIR", scratches.path().string()}};
    options.removeInherited = {"ORVENKAST_KEEP_TEST_FILES"};
    const ProcessResult result = ProcessRunner::runBlocking(
        test::helperProgram("TestMainProbe"), {"--gtest_filter=ProbeRun.ChildOutlivesItsTest"}, options);

    ASSERT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    ASSERT_NE(result.standardOutput.find("[  PASSED  ] 1 test."), std::string::npos) << result.standardOutput;
    EXPECT_EQ(test::folderSnapshot(scratches.path()), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace orvenkast
