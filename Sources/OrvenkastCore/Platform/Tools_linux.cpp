#include "Platform/Tools.hpp"

#include "orvenkast/BuildPaths.hpp"

namespace orvenkast {

const ToolTable& ToolTable::builtIn() {
    // The stand-ins are built into one folder of the build tree (see
    // Sources/StandIns); a tool not built yet simply fails to start.
    static const ToolTable table = [] {
        const std::filesystem::path dir(build::standInsDirectory);
        return ToolTable{
            .osascript = dir / "osascript",
            .hdiutil = dir / "hdiutil",
            .launchctl = dir / "launchctl",
            .codesign = dir / "codesign",
            .ditto = dir / "ditto",
            .softwareupdate = dir / "softwareupdate",
            .arch = dir / "arch",
            .tar = "/usr/bin/tar",
            .bash = "/bin/bash",
        };
    }();
    return table;
}

}  // namespace orvenkast
