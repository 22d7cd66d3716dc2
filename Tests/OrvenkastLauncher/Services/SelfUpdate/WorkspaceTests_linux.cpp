// Opening a URL on Linux, where there is no System Settings, does nothing at all.

#include <gtest/gtest.h>

#include <string>

#include "Services/SelfUpdate/Workspace.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

TEST(Workspace, OpeningAURLOnLinuxDoesNothing) {
    // Nothing is started and nothing is written.
    const auto before = test::folderSnapshot(test::scratchDirectory() / "home");
    Workspace::openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    Workspace::openURL("no es una dirección");
    EXPECT_EQ(test::folderSnapshot(test::scratchDirectory() / "home"), before);
}

}  // namespace
}  // namespace orvenkast
