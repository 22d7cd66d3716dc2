// Where the tool table finds the Linux stand-ins: from the running
// executable's own place, never from the build folder.

#include <gtest/gtest.h>

#include "Platform/Tools.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

TEST(ToolTable, StandInsLieInTheBundleOrBesideABareExecutable) {
    struct Case {
        const char* name;
        fs::path executable;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"the launcher in its bundle", "/Users/a/Applications/Orvenkast ERP.app/Contents/MacOS/OrvenkastLauncher",
         "/Users/a/Applications/Orvenkast ERP.app/Contents/MacOS/StandIns"},
        {"a bundle of any name, anywhere", "/tmp/x/Copia.app/Contents/MacOS/Otro",
         "/tmp/x/Copia.app/Contents/MacOS/StandIns"},
        {"the installed agent, outside any bundle", "/Library/Orvenkast/OrvenkastRemoteAgent",
         "/Library/Orvenkast/StandIns"},
        {"a program in a bundle's Resources is not the bundle's executable",
         "/A/Orvenkast ERP.app/Contents/Resources/agent", "/A/Orvenkast ERP.app/Contents/Resources/StandIns"},
        {"a folder named only .app is no bundle", "/A/.app/Contents/MacOS/tool", "/A/.app/Contents/MacOS/StandIns"},
        {"no executable known", "", ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ToolTable::standInsFolder(row.executable), row.folder) << row.name;
    }
}

TEST(ToolTable, StandInTableNamesEachMacOSToolInTheFolder) {
    const auto tools = ToolTable::standIns("/B/StandIns");
    EXPECT_EQ(tools.osascript, "/B/StandIns/osascript");
    EXPECT_EQ(tools.hdiutil, "/B/StandIns/hdiutil");
    EXPECT_EQ(tools.launchctl, "/B/StandIns/launchctl");
    EXPECT_EQ(tools.codesign, "/B/StandIns/codesign");
    EXPECT_EQ(tools.ditto, "/B/StandIns/ditto");
    EXPECT_EQ(tools.softwareupdate, "/B/StandIns/softwareupdate");
    EXPECT_EQ(tools.arch, "/B/StandIns/arch");
    EXPECT_EQ(tools.tar, "/usr/bin/tar");
    EXPECT_EQ(tools.bash, "/bin/bash");
    // Debian has no group "wheel": "install -g wheel" fails there.
    EXPECT_EQ(tools.administratorGroup, "root");
    EXPECT_TRUE(tools.usesStandIns);

    // Without a folder the stand-ins have no path (they fail to start, and
    // nothing is looked up relative to the working folder).
    const auto none = ToolTable::standIns({});
    EXPECT_TRUE(none.ditto.empty());
    EXPECT_TRUE(none.osascript.empty());
    EXPECT_EQ(none.tar, "/usr/bin/tar");
}

TEST(ToolTable, MacOSTableNamesTheSystemsToolsAndTheWheelGroup) {
    const auto tools = ToolTable::macOS();
    EXPECT_EQ(tools.osascript, "/usr/bin/osascript");
    EXPECT_EQ(tools.hdiutil, "/usr/bin/hdiutil");
    EXPECT_EQ(tools.launchctl, "/bin/launchctl");
    EXPECT_EQ(tools.codesign, "/usr/bin/codesign");
    EXPECT_EQ(tools.ditto, "/usr/bin/ditto");
    EXPECT_EQ(tools.softwareupdate, "/usr/sbin/softwareupdate");
    EXPECT_EQ(tools.arch, "/usr/bin/arch");
    EXPECT_EQ(tools.administratorGroup, "wheel");
    EXPECT_FALSE(tools.usesStandIns);
}

}  // namespace
}  // namespace orvenkast
