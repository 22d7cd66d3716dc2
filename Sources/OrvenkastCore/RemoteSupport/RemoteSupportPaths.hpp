#pragma once
// The fixed places of the remote-support installation, shared by the
// launcher (which installs RustDesk and the agent and then only reads the
// public status) and the agent (a root daemon that keeps the secret state).
// They are the same absolute paths on every platform and for every user;
// neither ORVENKAST_HOME nor any other variable moves them, because the agent
// runs as root. Code that touches them takes a `RemoteSupportPaths::Layout`
// so that tests can put the whole tree below a temporary folder.

#include <filesystem>
#include <string_view>

namespace orvenkast::RemoteSupportPaths {

using Path = std::filesystem::path;

/// A launchd label, not a path; the service name is "system/" + label.
inline constexpr std::string_view daemonLabel = "com.velutra.orvenkast.remote-support";

/// The file name of the property list that RustDesk's own service installs
/// in "/Library/LaunchDaemons". RustDesk chooses it, not this system.
inline constexpr std::string_view rustDeskServicePlistName = "com.carriez.RustDesk_service.plist";

/// Every location, below one root folder ("/" for the real installation).
struct Layout {
    Path root;
    Path directory;             ///< <root>/Library/Application Support/Velutra/RemoteSupport
    Path secretState;           ///< directory/device-state.json (0600, root only)
    Path publicStatus;          ///< directory/device-status.json (0644)
    Path agentExecutable;       ///< directory/orvenkast-remote-agent
    Path daemonPlist;           ///< <root>/Library/LaunchDaemons/<daemonLabel>.plist
    Path agentLog;              ///< <root>/Library/Logs/Velutra/orvenkast-remote-agent.log
    Path rustDeskApp;           ///< <root>/Applications/RustDesk.app
    Path rustDeskExecutable;    ///< rustDeskApp/Contents/MacOS/RustDesk
    Path rustDeskServicePlist;  ///< <root>/Library/LaunchDaemons/<rustDeskServicePlistName>

    /// The layout below `root`, which must be an absolute folder. Pure.
    static Layout underRoot(const Path& root);
};

/// The real installation's layout (root "/"), built once; thread-safe.
const Layout& builtIn();

const Path& directory();
const Path& secretState();
const Path& publicStatus();
const Path& agentExecutable();
const Path& daemonPlist();
const Path& agentLog();
const Path& rustDeskApp();
const Path& rustDeskExecutable();
const Path& rustDeskServicePlist();

}  // namespace orvenkast::RemoteSupportPaths
