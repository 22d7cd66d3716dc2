#include "Process/ProcessRunner.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "Foundation/Errors.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ProcessSpawn.hpp"

extern char** environ;

namespace orvenkast {

namespace {

constexpr std::array<std::string_view, 3> kSensitiveOptions{"--password", "--config", "--pwfile"};

bool isSensitiveOption(std::string_view argument) {
    return std::find(kSensitiveOptions.begin(), kSensitiveOptions.end(), argument) != kSensitiveOptions.end();
}

/// Whether `removeInherited` names the variable: exactly, or by a prefix
/// written with a trailing "*".
bool isRemoved(std::string_view name, const std::vector<std::string>& removeInherited) {
    return std::any_of(removeInherited.begin(), removeInherited.end(), [&](std::string_view entry) {
        if (!entry.empty() && entry.back() == '*') return name.substr(0, entry.size() - 1) == entry.substr(0, entry.size() - 1);
        return name == entry;
    });
}

/// Owns one descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

/// A close-on-exec pipe whose ends are never 0, 1 or 2, so that the dup2 of
/// a file action always really copies (and so clears close-on-exec) even in
/// a process that was started with a standard stream closed.
Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    Pipe pipe{Descriptor(fds[0]), Descriptor(fds[1])};
    for (Descriptor* end : {&pipe.read, &pipe.write}) {
        if (end->get() > 2) continue;
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) throw std::system_error(errno, std::generic_category());
        end->reset(moved);
    }
    return pipe;
}

/// Everything the helper threads of one run share. The threads own a
/// reference, so helpers left behind (a grandchild still holding a pipe)
/// end harmlessly after the run has returned.
struct RunState {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    std::array<bool, 2> readerDone{false, false};
    std::array<std::string, 2> output;
    std::atomic<bool> inputAbandoned{false};

    /// Signals the child unless it has been reaped. Holding the lock keeps
    /// the waiter from reaping meanwhile, so the id cannot have been reused.
    void signal(int number) {
        std::lock_guard lock(mutex);
        if (!reaped) ::kill(pid, number);
    }
};

void waitForChild(const std::shared_ptr<RunState>& state) {
    siginfo_t info{};
    // Wait without reaping first, then reap under the lock (see signal()).
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard lock(state->mutex);
        while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->status = status;
        state->reaped = true;
    }
    state->changed.notify_all();
}

void readStream(const std::shared_ptr<RunState>& state, Descriptor fd, std::size_t index) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    fd.reset();
    {
        std::lock_guard lock(state->mutex);
        state->output[index] = std::move(bytes);
        state->readerDone[index] = true;
    }
    state->changed.notify_all();
}

/// Writes `input` to the non-blocking `fd` as the child takes it, until all
/// of it is written, the child closed its end, or the run abandons the input.
void writeWhileWanted(int fd, std::string_view input, const std::atomic<bool>& abandoned) {
    std::size_t written = 0;
    while (written < input.size() && !abandoned.load()) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t count = ::write(fd, input.data() + written, input.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count < 0 && errno != EINTR && errno != EAGAIN) {
            break;  // EPIPE: the child closed its end.
        }
    }
}

void writeInput(const std::shared_ptr<RunState>& state, Descriptor fd, std::string input) {
    // A child that stops reading must cost us neither a signal nor a thread
    // stuck for ever: SIGPIPE is blocked here (EPIPE is returned instead) and
    // the descriptor is polled so the run can abandon the write.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    writeWhileWanted(fd.get(), input, state->inputAbandoned);
    fd.reset();
    // Consume a SIGPIPE raised by a failed write, if any, so that nothing is
    // left pending when the mask is lifted with the thread.
    const timespec immediately{0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &immediately) > 0) {
    }
}

/// How the child ended, from its wait status.
void recordTermination(ProcessResult& result, int status) {
    if (WIFSIGNALED(status)) {
        result.terminatedBySignal = true;
        result.signalNumber = WTERMSIG(status);
        result.exitCode = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.exitCode = status;
    }
}

/// posix_spawn's attribute and file actions, destroyed with the value.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void check(int result) {
    if (result != 0) throw std::system_error(result, std::generic_category());
}

LauncherError startFailure(const std::filesystem::path& executable, int errorNumber) {
    return LauncherError("No se pudo iniciar el proceso " + executable.filename().string() + ": " +
                         describeSystemError(errorNumber));
}

/// Where a run's START, EXITED and TIMEOUT lines go: the options' log, else
/// the program's (`ProgramDefaults::processLog`), else nowhere.
class RunLog {
public:
    explicit RunLog(const ProcessOptions& options)
        : log_(!options.writeLogLines ? nullptr : options.log ? options.log : ProgramDefaults::current().processLog) {}
    void write(const std::string& line) const {
        if (log_) log_->write(line);
    }

private:
    LogFile* log_;
};

/// The argument and environment vectors that posix_spawn takes, with the
/// strings they point into (so the value never moves).
class CommandLine {
public:
    CommandLine(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const ProcessOptions& options)
        : path_(executable.string()) {
        argv_.reserve(arguments.size() + 2);
        argv_.push_back(const_cast<char*>(path_.c_str()));
        for (const auto& argument : arguments) argv_.push_back(const_cast<char*>(argument.c_str()));
        argv_.push_back(nullptr);
        if (!options.environment && options.removeInherited.empty()) return;  // ours, unchanged

        Environment merged = processEnvironment();
        std::erase_if(merged, [&](const auto& entry) { return isRemoved(entry.first, options.removeInherited); });
        if (options.environment) {
            for (const auto& [name, value] : *options.environment) merged[name] = value;
        }
        entries_.reserve(merged.size());
        for (const auto& [name, value] : merged) entries_.push_back(name + "=" + value);
        for (auto& entry : entries_) envp_.push_back(entry.data());
        envp_.push_back(nullptr);
        environment_ = envp_.data();
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    const std::string& path() const { return path_; }
    char* const* argv() const { return argv_.data(); }
    char* const* environment() const { return environment_; }

private:
    std::string path_;
    std::vector<char*> argv_;
    std::vector<std::string> entries_;
    std::vector<char*> envp_;
    char** environment_ = environ;
};

/// Our ends of the child's standard streams (each is open only when that
/// stream is a pipe), and, until the child starts, the child's ends.
struct ChildStreams {
    Pipe input, output, error;

    /// After the start the child's ends are the child's alone.
    void closeChildEnds() {
        input.read.reset();
        output.write.reset();
        error.write.reset();
    }
};

/// Fills the spawn set-up: standard input from a pipe or /dev/null, output
/// and error into pipes or /dev/null, every other descriptor closed, the
/// working folder, and default signal dispositions with an empty mask.
/// Throws std::system_error.
void prepareSpawn(SpawnSetup& setup, ChildStreams& streams, const ProcessOptions& options) {
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.input) {
        streams.input = makePipe();
        check(posix_spawn_file_actions_adddup2(&setup.actions, streams.input.read.get(), 0));
    } else {
        check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
    }
    if (options.captureOutput) {
        streams.output = makePipe();
        streams.error = makePipe();
        check(posix_spawn_file_actions_adddup2(&setup.actions, streams.output.write.get(), 1));
        check(posix_spawn_file_actions_adddup2(&setup.actions, streams.error.write.get(), 2));
    } else {
        check(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0));
        check(posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0));
    }
    check(spawn::closeOtherDescriptors(&setup.actions, &flags));
    if (options.currentDirectory) check(spawn::changeDirectory(&setup.actions, options.currentDirectory->c_str()));
    sigset_t signals;
    sigemptyset(&signals);
    check(posix_spawnattr_setsigmask(&setup.attributes, &signals));
    sigfillset(&signals);
    check(posix_spawnattr_setsigdefault(&setup.attributes, &signals));
    check(posix_spawnattr_setflags(&setup.attributes, flags));
}

/// Starts the child. Throws the start failure's LauncherError.
pid_t spawnChild(const std::filesystem::path& executable, const CommandLine& command, const SpawnSetup& setup) {
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, command.path().c_str(), &setup.actions, &setup.attributes, command.argv(),
                                      command.environment());
    if (spawned != 0) throw startFailure(executable, spawned);
    return pid;
}

/// Starts the run's helper threads: the waiter, a reader per captured
/// stream and the input writer. When one cannot start, the child is killed
/// (and reaped) and std::system_error is thrown.
std::shared_ptr<RunState> startHelpers(pid_t pid, ChildStreams& streams, const ProcessOptions& options) {
    auto state = std::make_shared<RunState>();
    state->pid = pid;
    try {
        std::thread(waitForChild, state).detach();
    } catch (...) {
        // No waiter: end and reap the child here rather than leave a zombie.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
    try {
        if (options.captureOutput) {
            std::thread(readStream, state, std::move(streams.output.read), 0).detach();
            std::thread(readStream, state, std::move(streams.error.read), 1).detach();
        }
        if (options.input) std::thread(writeInput, state, std::move(streams.input.write), *options.input).detach();
    } catch (...) {
        state->inputAbandoned = true;
        state->signal(SIGKILL);
        throw;
    }
    return state;
}

/// At the time limit: the TIMEOUT line, SIGTERM, the grace, SIGKILL when
/// the child is still there (the waiter still reaps it), then the error.
[[noreturn]] void endAtTimeLimit(RunState& state, const ProcessOptions& options, const RunLog& log) {
    state.inputAbandoned = true;
    log.write("TIMEOUT " + options.operation + " pid=" + text::fromInteger(state.pid));
    state.signal(SIGTERM);
    std::unique_lock lock(state.mutex);
    const bool endedInGrace = state.changed.wait_for(lock, options.terminationGrace, [&] { return state.reaped; });
    lock.unlock();
    if (!endedInGrace) state.signal(SIGKILL);
    throw ProcessTimeoutError(options.operation);
}

/// The result of a child that ended: its termination and, when captured,
/// the output of each stream that closed within the drain limit. Call with
/// the state's lock held.
ProcessResult collectResult(RunState& state, std::unique_lock<std::mutex>& lock, const ProcessOptions& options) {
    ProcessResult result;
    recordTermination(result, state.status);
    if (options.captureOutput) {
        state.changed.wait_for(lock, options.outputDrainLimit, [&] { return state.readerDone[0] && state.readerDone[1]; });
        // A reader still waiting on a grandchild contributes nothing; what it
        // stores later is never read.
        if (state.readerDone[0]) result.standardOutput = text::sanitizeUTF8(state.output[0]);
        if (state.readerDone[1]) result.standardError = text::sanitizeUTF8(state.output[1]);
    }
    return result;
}

}  // namespace

ProcessTimeoutError::ProcessTimeoutError(std::string operation)
    : LauncherError(operation + " superó el tiempo máximo permitido."), operation_(std::move(operation)) {}

std::vector<std::string> ProcessRunner::redacted(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    out.reserve(arguments.size());
    bool hideNext = false;
    for (const auto& argument : arguments) {
        if (hideNext) {
            out.emplace_back("[REDACTED]");
            hideNext = false;
            continue;
        }
        const auto joined = std::find_if(kSensitiveOptions.begin(), kSensitiveOptions.end(), [&](std::string_view name) {
            return argument.size() > name.size() && text::startsWith(argument, name) && argument[name.size()] == '=';
        });
        if (joined != kSensitiveOptions.end()) {
            out.push_back(std::string(*joined) + "=[REDACTED]");
            continue;
        }
        out.push_back(argument);
        hideNext = isSensitiveOption(argument);
    }
    return out;
}

ProcessResult ProcessRunner::runBlocking(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments, const ProcessOptions& options) {
    const RunLog log(options);
    const CommandLine command(executable, arguments, options);
    const std::string startLine = "START " + options.operation + ": " + command.path() + " " +
                                  text::join(redacted(arguments), " ");
    SpawnSetup setup;
    ChildStreams streams;
    try {
        prepareSpawn(setup, streams, options);
    } catch (const std::system_error& failure) {
        log.write(startLine);
        throw startFailure(executable, failure.code().value());
    }

    log.write(startLine);
    const pid_t pid = spawnChild(executable, command, setup);
    const auto started = std::chrono::steady_clock::now();
    streams.closeChildEnds();
    const auto state = startHelpers(pid, streams, options);

    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_until(lock, started + options.timeout, [&] { return state->reaped; })) {
        lock.unlock();
        endAtTimeLimit(*state, options, log);
    }
    ProcessResult result = collectResult(*state, lock, options);
    lock.unlock();
    state->inputAbandoned = true;
    log.write("EXITED " + options.operation + " code=" + text::fromInteger(result.exitCode));
    return result;
}

void ProcessRunner::run(std::filesystem::path executable, std::vector<std::string> arguments, ProcessOptions options,
                        Completion completion) {
    std::thread([executable = std::move(executable), arguments = std::move(arguments), options = std::move(options),
                 completion = std::move(completion)] {
        std::optional<ProcessResult> result;
        std::exception_ptr error;
        try {
            result = runBlocking(executable, arguments, options);
        } catch (...) {
            error = std::current_exception();
        }
        completion(std::move(result), error);
    }).detach();
}

std::future<ProcessResult> ProcessRunner::run(std::filesystem::path executable, std::vector<std::string> arguments,
                                              ProcessOptions options) {
    auto promise = std::make_shared<std::promise<ProcessResult>>();
    auto future = promise->get_future();
    run(std::move(executable), std::move(arguments), std::move(options),
        [promise](std::optional<ProcessResult> result, std::exception_ptr error) {
            if (error) {
                promise->set_exception(error);
            } else {
                promise->set_value(std::move(*result));
            }
        });
    return future;
}

}  // namespace orvenkast
