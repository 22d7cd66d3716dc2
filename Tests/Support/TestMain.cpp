// main() of every test executable. Each test process gets a scratch folder
// of its own and, inside it, ORVENKAST_HOME, set before any code reads the
// data-folder layout. Before every test a listener gives it a fresh start
// (`test::resetProcessState`: an empty home folder, online, no cached ERP
// trust, the launcher's program defaults), so a binary passes run whole, as
// under a debugger, just as it does under CTest, which runs each test in a
// process of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Foundation/ProcessSetup.hpp"
#include "Logging/LogFile.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {
std::filesystem::path& scratchStorage();
}

namespace {

class FreshStartForEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { orvenkast::test::resetProcessState(); }
};

}  // namespace

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    const char* base = getenv("ORVENKAST_TEST_TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvenkast-test-XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    const std::filesystem::path scratch(pattern);
    orvenkast::test::scratchStorage() = scratch;
    std::filesystem::create_directories(scratch / "home");
    setenv("ORVENKAST_HOME", (scratch / "home").c_str(), 1);
    unsetenv("ORVENKAST_DOWNLOAD_BASE_URL");

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStartForEachTest);
    const int result = RUN_ALL_TESTS();
    // A line logged after this (the EXITED line of a child that outlived its
    // test) would create the data folder again inside the removed one.
    orvenkast::LogFile::closeShared();
    if (result == 0 && !getenv("ORVENKAST_KEEP_TEST_FILES")) {
        std::error_code error;
        std::filesystem::remove_all(scratch, error);
    }
    return result;
}
