#pragma once
// Every external tool the system starts (tar, ditto, osascript, the
// PostgreSQL tools, java, RustDesk, launchctl, …) runs through ProcessRunner:
// a child with an optional environment overlay, working folder and input,
// optionally captured output, and a time limit with a graceful-then-forced
// termination. One diagnostic line is written when the child starts and one
// when it ends or times out; values of password-like options are hidden.
//
// Hygiene that every run keeps:
// - the child is started with posix_spawn and closes every descriptor but
//   0, 1 and 2, so servers that outlive us hold none of our lock files or pipes;
// - the child starts with default signal dispositions and an empty signal
//   mask (we ignore SIGPIPE; our children must not);
// - each captured stream has its own reader thread and input is written by
//   a thread of its own inside the time limit, so neither a flood of output
//   nor a child that never reads can hang the run; a child that stops reading
//   never raises SIGPIPE in us;
// - a child is always reaped, also after it was killed at its time limit.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Config/Environment.hpp"
#include "Foundation/Errors.hpp"
#include "Process/ProcessResult.hpp"

namespace orvenkast {

class LogFile;

struct ProcessOptions {
    /// Variables set for the child on top of this process's environment (a
    /// given value replaces the inherited one). No value: the child inherits
    /// our environment unchanged.
    std::optional<Environment> environment;
    /// Inherited variables the child does not get: an entry names one
    /// variable exactly, or ends in "*" and names every variable beginning
    /// with what precedes it ("PG*"). Applied before `environment`, which may
    /// set such a name again.
    std::vector<std::string> removeInherited;
    /// The child's working folder; no value: ours.
    std::optional<std::filesystem::path> currentDirectory;
    /// Counted from the start of the child; covers writing the input.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    /// Spanish name of the operation, for the log lines and the time-out
    /// message ("Comando con privilegios").
    std::string operation;
    /// Collect standard output and standard error; when false both go to the
    /// null device.
    bool captureOutput = true;
    /// Bytes written to the child's standard input, which is then closed;
    /// no value: standard input is the null device.
    std::optional<std::string> input;
    /// Where the START/EXITED/TIMEOUT lines go; null: the program's
    /// `ProgramDefaults::processLog` at the start of the run (none: no lines).
    LogFile* log = nullptr;
    /// False: no lines at all, whatever the log. For our own stand-ins, which
    /// must not write into the launcher's logs.
    bool writeLogLines = true;
    /// After SIGTERM at the time limit, how long the child may take to end
    /// before SIGKILL.
    std::chrono::milliseconds terminationGrace = std::chrono::seconds(3);
    /// After the child ended, how long to wait for its output streams to
    /// close (a background grandchild may hold them open); a stream still
    /// open then is returned empty.
    std::chrono::milliseconds outputDrainLimit = std::chrono::seconds(10);
};

/// A child passed its time limit and was ended (SIGTERM, then SIGKILL after
/// the grace). It is a LauncherError with the message "<operation> superó el
/// tiempo máximo permitido." and names itself "LauncherError" in log lines;
/// callers that treat a time-out apart catch this type instead of reading
/// the text.
class ProcessTimeoutError : public LauncherError {
public:
    explicit ProcessTimeoutError(std::string operation);
    /// The operation name of the run (`ProcessOptions::operation`).
    const std::string& operation() const { return operation_; }

private:
    std::string operation_;
};

class ProcessRunner {
public:
    /// Runs `executable` (a full path, started without a shell and without
    /// PATH lookup) with `arguments` and blocks the calling thread until it
    /// ended, was killed at its time limit, or could not be started. Any
    /// thread; never call it on the UI thread for a tool that may take long.
    ///
    /// A non-zero exit code, and an end by a signal, are returned, not thrown
    /// (see `ProcessResult::terminatedBySignal`). Throws `LauncherError`:
    /// - "No se pudo iniciar el proceso <file name>: <description>" when the
    ///   child cannot be started (the START line has been written);
    /// - `ProcessTimeoutError`, "<operation> superó el tiempo máximo
    ///   permitido.", when the limit passed: SIGTERM, then SIGKILL after
    ///   `terminationGrace`; output collected so far is discarded and the
    ///   child is still reaped.
    static ProcessResult runBlocking(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                     const ProcessOptions& options);

    /// The asynchronous form: returns at once and runs `runBlocking` on a
    /// thread of its own (never a fixed-size pool that long runs could
    /// starve). The future holds the result or the error `runBlocking` would
    /// throw. Dropping the future does not stop the child; the run still
    /// ends on its own terms. Throws std::system_error only when no thread
    /// can be created.
    static std::future<ProcessResult> run(std::filesystem::path executable, std::vector<std::string> arguments,
                                          ProcessOptions options);

    /// Completion for the callback form: exactly one of the two is set.
    using Completion = std::function<void(std::optional<ProcessResult> result, std::exception_ptr error)>;
    /// The same with a callback, called exactly once on the run's own thread
    /// (post it to the thread that needs it). For callers that resume a
    /// coroutine or an event loop instead of waiting on a future.
    static void run(std::filesystem::path executable, std::vector<std::string> arguments, ProcessOptions options,
                    Completion completion);

    /// The arguments as the log shows them: the value after "--password",
    /// "--config" or "--pwfile" becomes "[REDACTED]", and "<option>=value"
    /// becomes "<option>=[REDACTED]". Names match exactly, letter case
    /// included; the output has as many elements as the input.
    static std::vector<std::string> redacted(const std::vector<std::string>& arguments);
};

}  // namespace orvenkast
