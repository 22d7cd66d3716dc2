#pragma once
// The ERP client, a Java 8 desktop program outside this system, started as a
// child of the launcher: once in branch-setup mode, where the launcher waits
// up to a time limit for it to end, and in normal mode, where it is watched
// only for a short start-up window and then left running (it outlives the
// launcher). Its standard output and error go to "<name>-client.log" in the
// logs folder, which the launcher reads back only for a one-line summary.
//
// Every start:
// - makes the log anew (a new 0600 file renamed over the old one, never
//   truncated in place), so a client still running from an earlier start
//   keeps writing into its own, now unlinked, file;
// - starts java through `spawnChild`: every descriptor but 0-2 closed in
//   the child, default signal dispositions, an empty mask, standard input
//   the null device, standard output and error one descriptor on the log;
// - runs in the environment's ERP folder with this process's environment,
//   the client's variables laid over it and the run's own over those.
// The environment (it carries ORVENKAST_DB_PASSWORD) never reaches a log
// line; the diagnostic log gets the command line, the pid and how it ended.
//
// Threads: the operations block the calling thread for their waits (up to
// the time limit); call them on a worker thread, never the main thread. One
// thread both polls the child (waitpid with WNOHANG, which reaps it) and
// signals it, so a signal never reaches a pid that was already reaped.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Config/Environment.hpp"
#include "Foundation/Clock.hpp"
#include "Models/ImplementationKey.hpp"

namespace orvenkast {

/// The two runs of the ERP client that a start makes, as the start road
/// calls them. `JavaClient` is the one the launcher runs; a test gives its
/// own to see each run's inputs and to choose how each run ends, which no
/// child program can be told in advance.
class ClientRuns {
public:
    /// How the child ended. `code` is the exit code, or the number of the
    /// signal that ended it; Linux has signals beyond 31 (42 among them), so
    /// a code means an exit code only when `terminatedBySignal` is false.
    struct Termination {
        std::int32_t code = 0;
        bool terminatedBySignal = false;

        /// True only for an exit with exactly this code.
        bool exitedWith(std::int32_t exitCode) const { return !terminatedBySignal && code == exitCode; }
        friend bool operator==(const Termination&, const Termination&) = default;
    };

    struct SetupResult {
        /// No value: the time limit passed and the child was ended
        /// (SIGTERM, the grace, SIGKILL) and reaped.
        std::optional<Termination> status;
        /// The log's summary when the child ended by itself, else "".
        std::string summary;
    };

    struct LaunchResult {
        /// Still running at the end of the window: left running, never
        /// signalled and not watched any more. The child is not reaped by
        /// this process (the launcher quits next).
        struct Running {
            pid_t pid;
        };
        struct Exited {
            Termination status;
            std::string summary;
        };
        std::variant<Running, Exited> outcome;

        bool isRunning() const { return std::holds_alternative<Running>(outcome); }
        const Running* running() const { return std::get_if<Running>(&outcome); }
        const Exited* exited() const { return std::get_if<Exited>(&outcome); }
    };

    /// What one run starts: the implementation, its client jar and the
    /// client's own layer of the environment (JAVA_HOME, PATH, the
    /// ORVENKAST_DB_* variables), laid over the base environment.
    struct Run {
        ImplementationKey implementation;
        std::filesystem::path jar;
        Environment environment;
    };

    virtual ~ClientRuns() = default;

    /// Starts the client with ORVENKAST_LAUNCHER_BRANCH_SETUP=1 and waits up
    /// to `timeout` for it to end. Blocks.
    virtual SetupResult runBranchSetup(const Run& run, std::chrono::milliseconds timeout,
                                       std::stop_token stop = {}) const = 0;
    /// Starts the client and watches it for `startupWindow`. Blocks.
    virtual LaunchResult launch(const Run& run, std::chrono::milliseconds startupWindow) const = 0;
};

class JavaClient final : public ClientRuns {
public:
    struct Settings {
        /// `JavaRuntime::shared().executable()` built in.
        std::filesystem::path javaExecutable;
        /// Where "<name>-client.log" is made; `Paths::logs()` built in.
        std::filesystem::path logsFolder;
        /// Where "orvenkast-macos-agent.jar" and "AppIcon.icns" are looked
        /// for: the main bundle's Contents/Resources; none outside a bundle.
        std::optional<std::filesystem::path> resourcesFolder;
        /// The client's working folder for an environment; `Paths::erpFolder`.
        std::function<std::filesystem::path(std::string_view environment)> erpFolder;
        /// The bottom layer of the client's environment; no value: this
        /// process's environment as it is at each start.
        std::optional<Environment> baseEnvironment;
        /// How often a waiting run looks at the child.
        std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200);
        /// After SIGTERM at the branch setup's limit, how long the child may
        /// take to end before SIGKILL.
        std::chrono::milliseconds terminationGrace = std::chrono::seconds(3);
        std::shared_ptr<const Clock> clock;

        static Settings builtIn();
    };

    /// The variable the branch-setup run adds, with the value "1".
    static constexpr std::string_view branchSetupVariable = "ORVENKAST_LAUNCHER_BRANCH_SETUP";
    static constexpr std::string_view agentResource = "orvenkast-macos-agent.jar";
    static constexpr std::string_view iconResource = "AppIcon.icns";

    /// Holds only its settings: it shares nothing between runs and may be
    /// used from any thread, by several at once.
    explicit JavaClient(Settings settings = Settings::builtIn());

    /// Starts the client with ORVENKAST_LAUNCHER_BRANCH_SETUP=1 and waits up
    /// to `timeout` for it to end, looking every poll interval. Ended: its
    /// termination and the log's summary. Still running at the limit: SIGTERM,
    /// up to the grace for it to go, then SIGKILL; it is reaped either way and
    /// the result has no status and an empty summary. A stop request ends
    /// the client the same way and then throws CancellationError. Throws as
    /// `start` does. Blocks.
    SetupResult runBranchSetup(const Run& run, std::chrono::milliseconds timeout,
                               std::stop_token stop = {}) const override;

    /// Starts the client and watches it for `startupWindow`: ended within it,
    /// its termination and the log's summary; else `Running` with its pid.
    /// Throws as `start` does. Blocks for up to the window.
    LaunchResult launch(const Run& run, std::chrono::milliseconds startupWindow) const override;

    /// The log: logs folder / "<name>-client.log". Throws LauncherError
    /// "Nombre de implementación inválido." for a name that cannot be one
    /// path component (`Paths::isSafeNameComponent`).
    std::filesystem::path logFile(const ImplementationKey& implementation) const;

    /// The command line after the executable: "-Xdock:name=Orvenkast ERP",
    /// "-javaagent:<agent jar>" and "-Xdock:icon=<icon>" when those
    /// resources exist as files, "-jar", the jar, the name.
    std::vector<std::string> arguments(const Run& run) const;

    /// The environment a run gets: base < the run's client layer < `extra`.
    Environment environment(const Run& run, const Environment& extra) const;

    /// The one-line summary of a client log, in one streaming pass: lines
    /// split at line feeds, decoded as UTF-8 (U+FFFD for bad bytes), trimmed
    /// of blanks and tabs, blank ones dropped; then the last line beginning
    /// "Caused by:", else the first containing "Exception" or "Error"
    /// (letter case as written), else the last line; past 180 user-perceived
    /// characters, its first 180 and "…". "" for a log without lines and for
    /// one that cannot be read. Only a line's first MiB is kept (the rest is
    /// still searched for the two words). Never throws but std::bad_alloc.
    static std::string summarize(const std::filesystem::path& log);

private:
    struct Started {
        pid_t pid;
    };
    /// Makes the log anew and starts the child (the diagnostic line about a
    /// missing agent jar included). Throws FileError when the logs folder or
    /// the log cannot be made, LauncherError for a bad name or when java
    /// cannot be started; no child runs then.
    Started start(const Run& run, const Environment& extra) const;
    /// Polls until the child ended (its wait status) or `limit` passed.
    /// Throws CancellationError when `stop` is requested (the child is
    /// left as it is).
    std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit, std::stop_token stop) const;
    /// SIGTERM, the grace, SIGKILL, and the reap.
    void terminate(pid_t pid) const;
    Termination termination(pid_t pid, int waitStatus) const;

    Settings settings_;
};

}  // namespace orvenkast
