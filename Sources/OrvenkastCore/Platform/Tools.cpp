#include "Platform/Tools.hpp"

#include "Foundation/Bundle.hpp"

namespace orvenkast {

ToolTable ToolTable::standIns(const std::filesystem::path& folder) {
    const auto tool = [&folder](const char* name) { return folder.empty() ? std::filesystem::path() : folder / name; };
    return ToolTable{
        .osascript = tool("osascript"),
        .hdiutil = tool("hdiutil"),
        .launchctl = tool("launchctl"),
        .codesign = tool("codesign"),
        .ditto = tool("ditto"),
        .softwareupdate = tool("softwareupdate"),
        .arch = tool("arch"),
        .tar = "/usr/bin/tar",
        .bash = "/bin/bash",
        .administratorGroup = "root",
        .usesStandIns = true,
    };
}

ToolTable ToolTable::macOS() {
    return ToolTable{
        .osascript = "/usr/bin/osascript",
        .hdiutil = "/usr/bin/hdiutil",
        .launchctl = "/bin/launchctl",
        .codesign = "/usr/bin/codesign",
        .ditto = "/usr/bin/ditto",
        .softwareupdate = "/usr/sbin/softwareupdate",
        .arch = "/usr/bin/arch",
        .tar = "/usr/bin/tar",
        .bash = "/bin/bash",
        .administratorGroup = "wheel",
        .usesStandIns = false,
    };
}

std::filesystem::path ToolTable::standInsFolder(const std::filesystem::path& executable) {
    if (executable.empty()) return {};
    if (const auto app = bundle::bundleContaining(executable)) return *app / "Contents" / "MacOS" / "StandIns";
    return executable.parent_path() / "StandIns";
}

}  // namespace orvenkast
