#pragma once
// The one table of macOS-only tools. On macOS it names the system's own;
// on Linux it names the small stand-ins that this repository builds, so that
// every step that calls one of them builds and runs here too.
//
// The stand-ins are part of the Linux product: the build places them in the
// launcher's bundle, in Contents/MacOS/StandIns (below Contents/MacOS, so the
// self-update keeps them executable), and the built-in table finds them from
// the running program's own place, so that a bundle copied anywhere, and the
// copy it installs, still has them. Nothing points into the build folder.

#include <filesystem>
#include <string>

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
    /// The group that owns what the administrator scripts install (the
    /// "chown root:<group>" and "install -g <group>" lines): "wheel" on
    /// macOS, "root" with the stand-ins (Debian has no group "wheel").
    std::string administratorGroup;
    /// True when the macOS-only tools are our stand-ins. A program that is
    /// installed outside the bundle and runs some of them (the remote-support
    /// agent runs launchctl and codesign) then needs copies of those in a
    /// "StandIns" folder beside it (see `standInsFolder`); the system's own
    /// tools need nothing of the kind.
    bool usesStandIns = false;

    /// The built-in table of this platform. On Linux: the stand-ins in
    /// `standInsFolder` of the running executable, computed once.
    static const ToolTable& builtIn();

    /// The macOS table: the system's own tools at their fixed paths and the
    /// group "wheel". The macOS build's `builtIn()`; on every platform, what
    /// the texts of the administrator scripts are checked against.
    static ToolTable macOS();

    /// The table whose macOS-only tools are the stand-ins in `folder`, each
    /// under the macOS tool's name; tar and bash are the system's, the
    /// administrator group is "root" and `usesStandIns` is true. An empty folder
    /// gives empty paths for the stand-ins, which fail to start.
    static ToolTable standIns(const std::filesystem::path& folder);

    /// Where the stand-ins lie for a program at `executable`: the folder
    /// "Contents/MacOS/StandIns" of its bundle when it runs as
    /// "<name>.app/Contents/MacOS/<program>", else a folder "StandIns" beside
    /// the executable (the installed remote-support agent's, which its
    /// installation fills). Empty for an empty path.
    static std::filesystem::path standInsFolder(const std::filesystem::path& executable);
};

}  // namespace orvenkast
