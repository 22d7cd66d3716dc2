#include "Platform/Tools.hpp"

namespace orvenkast {

const ToolTable& ToolTable::builtIn() {
    static const ToolTable table{
        .osascript = "/usr/bin/osascript",
        .hdiutil = "/usr/bin/hdiutil",
        .launchctl = "/bin/launchctl",
        .codesign = "/usr/bin/codesign",
        .ditto = "/usr/bin/ditto",
        .softwareupdate = "/usr/sbin/softwareupdate",
        .arch = "/usr/bin/arch",
        .tar = "/usr/bin/tar",
        .bash = "/bin/bash",
    };
    return table;
}

}  // namespace orvenkast
