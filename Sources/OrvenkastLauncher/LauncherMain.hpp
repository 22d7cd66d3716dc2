#pragma once
// The launcher's entry: "--self-test" anywhere among the arguments selects
// the console self-diagnosis; otherwise the application starts.

#include "Foundation/ProgramDefaults.hpp"

namespace orvenkast {

class LauncherMain {
public:
    /// The launcher's process-wide defaults: the child processes' lines go
    /// to the data folder's diagnostic log, RustDesk's ID query to its
    /// remote-support log, and every request says
    /// "OrvenkastLauncher-macOS/<AppConfig::appVersion()>".
    static ProgramDefaults programDefaults();

    /// Runs the launcher and returns the process's exit status. First it
    /// sets `programDefaults()` and, when ORVENKAST_DOWNLOAD_BASE_URL moved
    /// the launcher's release source, says so in the update log; then:
    /// - with "--self-test" (exactly, in any position): creates the base
    ///   folders, runs the self-test on a worker thread while this thread
    ///   waits, flushes the logs and returns its status (0 or 1); the other
    ///   arguments are not looked at;
    /// - otherwise: creates the base folders and lets the self-updater hand
    ///   over to the copy in the user's Applications folder (this process
    ///   then ends through the self-updater with 0). This build has no window
    ///   yet: when no hand-over happens it writes one line saying so to
    ///   standard error and returns 2.
    /// Call on the main thread, after `initializeProcess()`.
    static int main(int argc, char** argv);
};

}  // namespace orvenkast
