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

void writeInput(const std::shared_ptr<RunState>& state, Descriptor fd, std::string input) {
    // A child that stops reading must cost us neither a signal nor a thread
    // stuck for ever: SIGPIPE is blocked here (EPIPE is returned instead) and
    // the descriptor is polled so the run can abandon the write.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

    std::size_t written = 0;
    while (written < input.size() && !state->inputAbandoned.load()) {
        pollfd entry{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t count = ::write(fd.get(), input.data() + written, input.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count < 0 && errno != EINTR && errno != EAGAIN) {
            break;  // EPIPE: the child closed its end.
        }
    }
    fd.reset();
    // Consume a SIGPIPE raised by a failed write, if any, so that nothing is
    // left pending when the mask is lifted with the thread.
    const timespec immediately{0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &immediately) > 0) {
    }
}

std::int32_t exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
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

}  // namespace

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
    LogFile& log = options.log ? *options.log : LogFile::launcher();
    auto logLine = [&](const std::string& line) {
        if (options.writeLogLines) log.write(line);
    };

    const std::string path = executable.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environmentEntries;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (options.environment || !options.removeInherited.empty()) {
        Environment merged = processEnvironment();
        std::erase_if(merged, [&](const auto& entry) { return isRemoved(entry.first, options.removeInherited); });
        if (options.environment) {
            for (const auto& [name, value] : *options.environment) merged[name] = value;
        }
        environmentEntries.reserve(merged.size());
        for (const auto& [name, value] : merged) environmentEntries.push_back(name + "=" + value);
        for (auto& entry : environmentEntries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    Pipe input, output, error;
    SpawnSetup setup;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    try {
        if (options.input) {
            input = makePipe();
            check(posix_spawn_file_actions_adddup2(&setup.actions, input.read.get(), 0));
        } else {
            check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
        }
        if (options.captureOutput) {
            output = makePipe();
            error = makePipe();
            check(posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), 1));
            check(posix_spawn_file_actions_adddup2(&setup.actions, error.write.get(), 2));
        } else {
            check(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0));
            check(posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0));
        }
        check(spawn::closeOtherDescriptors(&setup.actions, &flags));
        if (options.currentDirectory) {
            check(spawn::changeDirectory(&setup.actions, options.currentDirectory->c_str()));
        }
        sigset_t signals;
        sigemptyset(&signals);
        check(posix_spawnattr_setsigmask(&setup.attributes, &signals));
        sigfillset(&signals);
        check(posix_spawnattr_setsigdefault(&setup.attributes, &signals));
        check(posix_spawnattr_setflags(&setup.attributes, flags));
    } catch (const std::system_error& failure) {
        logLine("START " + options.operation + ": " + path + " " + text::join(redacted(arguments), " "));
        throw startFailure(executable, failure.code().value());
    }

    logLine("START " + options.operation + ": " + path + " " + text::join(redacted(arguments), " "));

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                      childEnvironment);
    if (spawned != 0) throw startFailure(executable, spawned);
    const auto started = std::chrono::steady_clock::now();

    // The child's ends belong to the child now.
    input.read.reset();
    output.write.reset();
    error.write.reset();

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
            std::thread(readStream, state, std::move(output.read), 0).detach();
            std::thread(readStream, state, std::move(error.read), 1).detach();
        }
        if (options.input) std::thread(writeInput, state, std::move(input.write), *options.input).detach();
    } catch (...) {
        state->inputAbandoned = true;
        state->signal(SIGKILL);
        throw;
    }

    std::unique_lock lock(state->mutex);
    const bool ended =
        state->changed.wait_until(lock, started + options.timeout, [&] { return state->reaped; });
    if (!ended) {
        lock.unlock();
        state->inputAbandoned = true;
        logLine("TIMEOUT " + options.operation + " pid=" + text::fromInteger(pid));
        state->signal(SIGTERM);
        lock.lock();
        const bool endedInGrace =
            state->changed.wait_for(lock, options.terminationGrace, [&] { return state->reaped; });
        lock.unlock();
        // The waiter thread still reaps it once the kernel has ended it.
        if (!endedInGrace) state->signal(SIGKILL);
        throw LauncherError(options.operation + " superó el tiempo máximo permitido.");
    }

    ProcessResult result;
    result.exitCode = exitCodeOf(state->status);
    if (options.captureOutput) {
        state->changed.wait_for(lock, options.outputDrainLimit,
                                [&] { return state->readerDone[0] && state->readerDone[1]; });
        // A reader still waiting on a grandchild contributes nothing; what it
        // stores later is never read.
        if (state->readerDone[0]) result.standardOutput = text::sanitizeUTF8(state->output[0]);
        if (state->readerDone[1]) result.standardError = text::sanitizeUTF8(state->output[1]);
    }
    lock.unlock();
    state->inputAbandoned = true;
    logLine("EXITED " + options.operation + " code=" + text::fromInteger(result.exitCode));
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
