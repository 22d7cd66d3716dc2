#pragma once
// What the two programs that share the core (the launcher and the root
// agent) set differently: where the core writes its own log lines when its
// caller names no log, and how the program names itself to servers. Each
// program's `main` sets its values once at start; the process runner,
// RustDesk's command line and the HTTP client read them as their defaults,
// so the agent never writes into the launcher's logs or announces itself as
// the launcher by accident.

#include <string>

namespace orvenkast {

class LogFile;

struct ProgramDefaults {
    /// The START, EXITED and TIMEOUT lines of a child process whose
    /// `ProcessOptions::log` names none. Null: those lines are not written.
    LogFile* processLog = nullptr;
    /// The line of RustDesk's ID query when `RustDeskCLI::Options::log`
    /// names none. Null: it is not written.
    LogFile* remoteSupportLog = nullptr;
    /// The value of the "User-Agent" header of every HTTP request.
    std::string userAgent = "Orvenkast";

    /// Makes `values` the program's defaults. Call it first in `main`, after
    /// `initializeProcess()` and before the first child process or request.
    /// The logs it names must live until the process ends (the shared logs
    /// of `LogFile` do). Any thread; readers see the old or the new values.
    static void set(ProgramDefaults values);
    /// A copy of the values set last; before any `set`, the values above
    /// (no logs, User-Agent "Orvenkast"). Any thread.
    static ProgramDefaults current();
    /// Back to the values before any `set`. For tests only.
    static void resetForTesting();
};

}  // namespace orvenkast
