// The built-in tool table of a Linux process names the stand-ins from the
// process's own executable.

#include <gtest/gtest.h>

#include "Foundation/Bundle.hpp"
#include "Platform/Tools.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

TEST(ToolTable, BuiltInTableOfThisProcessFollowsItsExecutable) {
    // A test executable lies outside any bundle: its built-in table looks
    // beside it, which is why tests pass the build's stand-ins themselves.
    const fs::path executable = bundle::runningExecutablePath();
    ASSERT_FALSE(executable.empty());
    EXPECT_EQ(ToolTable::builtIn().ditto, executable.parent_path() / "StandIns" / "ditto");
    EXPECT_EQ(ToolTable::builtIn().codesign, executable.parent_path() / "StandIns" / "codesign");
}

}  // namespace
}  // namespace orvenkast
