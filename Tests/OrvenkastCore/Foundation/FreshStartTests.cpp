// The fresh start the test main gives every test. Under CTest each test has
// a process of its own and these pass trivially; the CTest entry
// "CoreFoundationTests.FreshStartInOneProcess" runs the suite in one process,
// in order, where the second test sees what the first one left.

#include <gtest/gtest.h>

#include <filesystem>

#include "Config/Paths.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Logging/LogFile.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

TEST(FreshStart, AFirstTestLeavesTheProcessOfflineWithFilesAtHomeAndOtherDefaults) {
    Connectivity::markOffline();
    test::writeFile(Paths::desktop() / "Orvenkast ERP", "x");
    test::writeFile(Paths::root() / "implementations.json", "[]");
    diag("una línea de la primera prueba");
    ProgramDefaults::set({.processLog = nullptr, .remoteSupportLog = nullptr, .userAgent = "otro/1"});
    EXPECT_TRUE(Connectivity::isOffline());
}

TEST(FreshStart, TheNextOneFindsItOnlineWithAnEmptyHomeAndTheLaunchersDefaults) {
    EXPECT_FALSE(Connectivity::isOffline());
    EXPECT_TRUE(fs::is_directory(Paths::home()));
    EXPECT_TRUE(fs::is_empty(Paths::home()));
    EXPECT_TRUE(test::logMessages(LogFile::launcher()).empty());
    EXPECT_EQ(ProgramDefaults::current().processLog, &LogFile::launcher());
    EXPECT_TRUE(ProgramDefaults::current().userAgent.starts_with("OrvenkastLauncher-macOS/"));
}
