// main() of every test executable. Each test process gets a scratch folder
// of its own and, inside it, a fresh ORVENKAST_HOME, set before any code
// reads the data-folder layout. CTest runs each test case as its own
// process, so no two tests share a data folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Foundation/ProcessSetup.hpp"

namespace orvenkast::test {
std::filesystem::path& scratchStorage();
}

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
    const int result = RUN_ALL_TESTS();
    if (result == 0 && !getenv("ORVENKAST_KEEP_TEST_FILES")) {
        std::error_code error;
        std::filesystem::remove_all(scratch, error);
    }
    return result;
}
