// The job supervisor: the stand-in's small launchd for one job. It runs
// detached (its own session, working folder "/", standard input, output and
// error on the null device, no descriptor of its caller, a minimal
// environment) and owns the job's record for as long as it lives.
//
// It starts the program at load when RunAtLoad (or KeepAlive true) asks for
// it, starts it again after an end that KeepAlive asks to answer, never
// sooner than ThrottleInterval after the previous start, and on SIGTERM (a
// bootout) stops the job, SIGTERM first and SIGKILL after ExitTimeOut,
// restarts nothing, removes the record and ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Foundation/Text.hpp"
#include "Job.hpp"

namespace launchctl_standin {
namespace {

using Clock = std::chrono::steady_clock;

std::string decimal(long value) { return orvenkast::text::fromInteger(value); }

void appendLine(const fs::path& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// The job's environment: the minimal one and the list's own variables.
std::vector<std::string> jobEnvironment(const JobDescription& job, const fs::path& rootHome) {
    std::map<std::string, std::string> variables = {{"PATH", std::string(jobPath)}, {"HOME", rootHome.string()}};
    for (const auto& [name, value] : job.environment) variables[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

int openOutput(const std::optional<fs::path>& path) {
    if (path) {
        const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// In the forked child: becomes the job and never returns.
[[noreturn]] void becomeJob(const JobDescription& job, const fs::path& rootHome) {
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);

    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = openOutput(job.standardOutPath);
    const int error = openOutput(job.standardErrorPath);
    if (input < 0 || output < 0 || error < 0) ::_exit(78);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    if (::chdir(job.workingDirectory.c_str()) != 0) ::_exit(78);

    const auto environment = jobEnvironment(job, rootHome);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& argument : job.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execve(job.program.c_str(), argv.data(), envp.data());
    const std::string message = "launchd stand-in: cannot run " + job.program.string() + ": " +
                                std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(78);
}

class Supervisor {
public:
    Supervisor(const JobDescription& job, const JobRecord& record, fs::path rootHome, int signals)
        : job_(job), record_(record), rootHome_(std::move(rootHome)), signals_(signals) {}

    [[noreturn]] void run() {
        if (job_.runAtLoad || job_.keepAlive == JobDescription::KeepAlive::always) start();
        while (true) {
            int timeout = -1;
            if (pid_ <= 0 && restartWanted_) {
                const auto due = lastStart_ + job_.throttleInterval;
                const auto now = Clock::now();
                if (now >= due) {
                    start();
                    continue;
                }
                timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
            }
            const int signal = waitForSignal(timeout);
            if (signal == SIGCHLD) {
                reapJob();
            } else if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) {
                stop();
            }
        }
    }

private:
    void start() {
        restartWanted_ = false;
        lastStart_ = Clock::now();
        const pid_t pid = ::fork();
        if (pid < 0) {
            // Try again after the throttle, as launchd would.
            restartWanted_ = true;
            return;
        }
        if (pid == 0) becomeJob(job_, rootHome_);
        pid_ = pid;
        ++runs_;
        writeRecordFile(record_.job(), decimal(pid));
        // The start on the supervisor's own clock, for `print`: what the
        // throttle is measured on.
        const auto sinceLoad = std::chrono::duration_cast<std::chrono::microseconds>(lastStart_ - loaded_);
        appendLine(record_.runs(), "start " + decimal(pid) + " " + decimal(static_cast<long>(sinceLoad.count())));
    }

    // The signal that woke us, 0 after the time-out.
    int waitForSignal(int timeoutMilliseconds) {
        pollfd entry{signals_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeoutMilliseconds);
        if (ready <= 0) return 0;
        signalfd_siginfo info{};
        if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
        return static_cast<int>(info.ssi_signo);
    }

    // Reaps whatever ended; for the job, records how and decides on a restart.
    void reapJob() {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (ended != pid_) continue;
            // What the job left in its process group goes with it.
            ::kill(-pid_, SIGKILL);
            pid_ = -1;
            writeRecordFile(record_.job(), "");
            const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            appendLine(record_.runs(), WIFEXITED(status) ? "exit " + decimal(WEXITSTATUS(status))
                                                         : "signal " + decimal(WTERMSIG(status)));
            switch (job_.keepAlive) {
                case JobDescription::KeepAlive::never: restartWanted_ = false; break;
                case JobDescription::KeepAlive::always: restartWanted_ = true; break;
                case JobDescription::KeepAlive::afterSuccess: restartWanted_ = succeeded; break;
                case JobDescription::KeepAlive::afterFailure: restartWanted_ = !succeeded; break;
            }
        }
    }

    [[noreturn]] void stop() {
        restartWanted_ = false;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto deadline = Clock::now() + job_.exitTimeout;
            while (pid_ > 0) {
                const auto left = deadline - Clock::now();
                if (left <= Clock::duration::zero()) {
                    ::kill(-pid_, SIGKILL);
                    ::kill(pid_, SIGKILL);
                    int status = 0;
                    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                    }
                    appendLine(record_.runs(), "signal " + decimal(SIGKILL));
                    pid_ = -1;
                    break;
                }
                if (waitForSignal(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count())) ==
                    SIGCHLD) {
                    reapJob();
                }
            }
        }
        // The record goes while the lock is still ours; a bootout waiting
        // for the lock then finds the job gone.
        std::error_code error;
        for (const auto& file : {record_.job(), record_.runs(), record_.plist(), record_.program(),
                                 record_.supervisor(), record_.lock()}) {
            fs::remove(file, error);
        }
        fs::remove(record_.folder, error);
        ::_exit(0);
    }

    const JobDescription& job_;
    const JobRecord& record_;
    fs::path rootHome_;
    int signals_;
    pid_t pid_ = -1;
    int runs_ = 0;
    bool restartWanted_ = false;
    Clock::time_point lastStart_{};
    const Clock::time_point loaded_ = Clock::now();
};

}  // namespace

void superviseJob(const JobDescription& job, const JobRecord& record, const fs::path& rootHome, int lockFd,
                  int readyFd) {
    // Signals arrive through a descriptor, blocked before anyone can send
    // one: a bootout right after the bootstrap is never lost.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);

    // Nothing of the caller's: the null device on 0, 1 and 2, no other
    // descriptor but the lock, the ready pipe and the signal descriptor,
    // the root folder as working folder, the minimal environment.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || signals < 0) ::_exit(1);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    constexpr int kLock = 1000, kReady = 1001, kSignals = 1002;
    if (::dup3(lockFd, kLock, O_CLOEXEC) < 0 || ::dup3(readyFd, kReady, O_CLOEXEC) < 0 ||
        ::dup3(signals, kSignals, O_CLOEXEC) < 0) {
        ::_exit(1);
    }
    ::close_range(3, kLock - 1, 0);
    ::close_range(kSignals + 1, ~0U, 0);
    if (::chdir("/") != 0) ::_exit(1);
    ::clearenv();
    ::setenv("PATH", std::string(jobPath).c_str(), 1);
    ::setenv("HOME", rootHome.c_str(), 1);

    writeRecordFile(record.supervisor(), decimal(::getpid()));
    (void)!::write(kReady, "ok", 2);
    ::close(kReady);

    Supervisor supervisor(job, record, rootHome, kSignals);
    supervisor.run();
}

}  // namespace launchctl_standin
