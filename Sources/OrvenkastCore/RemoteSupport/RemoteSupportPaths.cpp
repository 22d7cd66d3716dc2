#include "RemoteSupport/RemoteSupportPaths.hpp"

#include <string>

namespace orvenkast::RemoteSupportPaths {

Layout Layout::underRoot(const Path& root) {
    // The real paths are absolute; their relative form joins below any root.
    const Path directory = root / "Library/Application Support/Velutra/RemoteSupport";
    const Path launchDaemons = root / "Library/LaunchDaemons";
    const Path rustDeskApp = root / "Applications/RustDesk.app";
    return Layout{
        .root = root,
        .directory = directory,
        .secretState = directory / "device-state.json",
        .publicStatus = directory / "device-status.json",
        .agentExecutable = directory / "orvenkast-remote-agent",
        .daemonPlist = launchDaemons / (std::string(daemonLabel) + ".plist"),
        .agentLog = root / "Library/Logs/Velutra/orvenkast-remote-agent.log",
        .rustDeskApp = rustDeskApp,
        .rustDeskExecutable = rustDeskApp / "Contents/MacOS/RustDesk",
        .rustDeskServicePlist = launchDaemons / std::string(rustDeskServicePlistName),
    };
}

const Layout& builtIn() {
    static const Layout layout = Layout::underRoot("/");
    return layout;
}

const Path& directory() { return builtIn().directory; }
const Path& secretState() { return builtIn().secretState; }
const Path& publicStatus() { return builtIn().publicStatus; }
const Path& agentExecutable() { return builtIn().agentExecutable; }
const Path& daemonPlist() { return builtIn().daemonPlist; }
const Path& agentLog() { return builtIn().agentLog; }
const Path& rustDeskApp() { return builtIn().rustDeskApp; }
const Path& rustDeskExecutable() { return builtIn().rustDeskExecutable; }
const Path& rustDeskServicePlist() { return builtIn().rustDeskServicePlist; }

}  // namespace orvenkast::RemoteSupportPaths
