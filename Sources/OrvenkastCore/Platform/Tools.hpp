#pragma once
// The one table of macOS-only tools. On macOS it names the system's own;
// on Linux it names the small stand-ins that this repository builds, so that
// every step that calls one of them builds and runs here too.

#include <filesystem>

namespace orvenkast {

struct ToolTable {
    std::filesystem::path osascript;
    std::filesystem::path hdiutil;
    std::filesystem::path launchctl;
    std::filesystem::path codesign;
    std::filesystem::path ditto;
    std::filesystem::path softwareupdate;
    std::filesystem::path arch;
    /// Not macOS-only, but named here so every tool path has one home.
    std::filesystem::path tar;
    std::filesystem::path bash;

    /// The built-in table of this platform.
    static const ToolTable& builtIn();
};

}  // namespace orvenkast
