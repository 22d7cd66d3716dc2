#pragma once
// The entry of orvenkast-remote-agent:
//
//   orvenkast-remote-agent --run               (launchd, as root)
//   orvenkast-remote-agent --enroll <archivo>  (the administrator script, as root)
//
// In this order: the agent's log is created; the real user id must be 0
// (the arguments are not looked at before); the first argument must be
// exactly "--run", or exactly "--enroll" followed by a path (a relative one
// is taken from the working folder); anything after that is ignored. The
// work runs on one worker thread that the main thread joins. The process
// exits with 0 when the work returns, and with 1 only through `fail`.
//
// The agent's process-wide defaults: its version and identity come from its
// embedded property list; its User-Agent is "OrvenkastLauncher-macOS/<its
// version>"; the core's own log lines (the process runner's, RustDesk's ID
// query) go to the data folder of root's home from the password database,
// whatever ORVENKAST_HOME and HOME say, since during "--enroll" the
// environment is the user's.

#include <filesystem>
#include <string_view>

#include "Foundation/ProgramDefaults.hpp"

namespace orvenkast {

class LogFile;

namespace agent {

/// The agent's own information property list (Info.plist of this folder,
/// compiled in).
std::string_view embeddedInfoPlist();

/// The agent's log: /Library/Logs/Velutra/orvenkast-remote-agent.log,
/// 5,242,880 bytes, then moved to "<name>.previous". Made on first use,
/// never destroyed.
LogFile& log();

/// The process-wide defaults of the agent (see the file comment), with the
/// core's logs in "<rootHome>/.orvenkast".
ProgramDefaults programDefaults(const std::filesystem::path& rootHome);

/// Root's home folder from the password database ("/var/root" on macOS,
/// "/root" on Linux); "/var/root" when the database has none.
std::filesystem::path rootHomeFolder();

/// Writes `message` and a line feed to standard error at once, "[ERROR]
/// <message>" to the agent's log, waits until that line and the core's
/// queued lines are on disk, and ends the process with exit code 1.
[[noreturn]] void fail(std::string_view message);

/// The program: everything above. Returns the exit code (0), or ends the
/// process through `fail`.
int main(int argc, char** argv);

}  // namespace agent
}  // namespace orvenkast
