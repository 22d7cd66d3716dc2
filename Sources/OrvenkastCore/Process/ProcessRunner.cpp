#include "Process/ProcessRunner.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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
#include "Foundation/FileIO.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ChildSpawn.hpp"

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

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

/// A close-on-exec pipe whose ends are never 0, 1 or 2, so that the dup2 of
/// a file action always really copies (and so clears close-on-exec) even in
/// a process that was started with a standard stream closed.
Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (UniqueFd* end : {&pipe.read, &pipe.write}) {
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

void readStream(const std::shared_ptr<RunState>& state, UniqueFd fd, std::size_t index) {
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

void writeInput(const std::shared_ptr<RunState>& state, UniqueFd fd, std::string input) {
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

/// The child's whole environment: ours without the removed variables and
/// with the overlay on top; no value when ours goes unchanged.
std::optional<Environment> childEnvironment(const ProcessOptions& options) {
    if (!options.environment && options.removeInherited.empty()) return std::nullopt;
    Environment merged = processEnvironment();
    std::erase_if(merged, [&](const auto& entry) { return isRemoved(entry.first, options.removeInherited); });
    if (options.environment) {
        for (const auto& [name, value] : *options.environment) merged[name] = value;
    }
    return merged;
}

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

/// The pipes of the streams that are fed or captured. Throws std::system_error.
void preparePipes(ChildStreams& streams, const ProcessOptions& options) {
    if (options.input) streams.input = makePipe();
    if (options.captureOutput) {
        streams.output = makePipe();
        streams.error = makePipe();
    }
}

/// What `spawnChild` gets: the pipes' child ends as the streams (the null
/// device for the others), the environment and the working folder. The
/// child set-up itself (descriptors closed, default signals, empty mask) is
/// `spawnChild`'s, the same for every child of ours.
ChildSpawnRequest spawnRequest(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               const ChildStreams& streams, const ProcessOptions& options) {
    ChildSpawnRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.environment = childEnvironment(options);
    request.currentDirectory = options.currentDirectory;
    if (options.input) request.standardInput = streams.input.read.get();
    if (options.captureOutput) {
        request.standardOutput = streams.output.write.get();
        request.standardError = streams.error.write.get();
    }
    return request;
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
    const std::string startLine = "START " + options.operation + ": " + executable.string() + " " +
                                  text::join(redacted(arguments), " ");
    ChildStreams streams;
    try {
        preparePipes(streams, options);
    } catch (const std::system_error& failure) {
        log.write(startLine);
        throw childStartFailure(executable, failure.code().value());
    }

    log.write(startLine);
    const pid_t pid = spawnChild(spawnRequest(executable, arguments, streams, options));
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
