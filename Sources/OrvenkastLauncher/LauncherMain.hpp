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
    /// - otherwise: the application. A QApplication with the light look,
    ///   the application delegate (which makes the view model from the
    ///   arguments and so the base folders), launching finished on the event
    ///   loop's first turn (the hand-over to the copy in the user's
    ///   Applications folder, or the menus, the window and the start-up);
    ///   when the event loop ends (closing the window, "Salir", the quit
    ///   after a start, the hand-over) the main thread's door is closed,
    ///   running work is asked to stop, the logs are flushed and the process
    ///   ends with 0, without running destructors that worker threads could
    ///   still reach: this path never returns.
    /// Call on the main thread, after `initializeProcess()`.
    static int main(int argc, char** argv);
};

}  // namespace orvenkast
