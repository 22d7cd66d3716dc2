#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Services/SelfUpdate/Workspace.hpp"

extern char** environ;

namespace orvenkast::Workspace {

namespace {

// Marks every descriptor above 2 close-on-exec; async-signal-safe.
void closeOnExecAbove2() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 65536); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Reports an errno to the parent through the pipe; async-signal-safe, for
// the forked children.
void reportError(int fd, const int& code) {
    (void)tryWriteAll(fd, std::string_view(reinterpret_cast<const char*>(&code), sizeof code));
}

}  // namespace

void openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                     const Environment& overlay, const std::string& fallbackExecutableName, Instance) {
    const std::filesystem::path executable = bundleExecutable(bundle, fallbackExecutableName);
    const auto fail = [&bundle](int code) {
        throw LauncherError("No se pudo abrir " + bundle.string() + ": " + describeSystemError(code));
    };

    // Everything the children need is built before fork: after it, only
    // async-signal-safe calls are allowed (other threads may hold locks).
    Environment environment = processEnvironment();
    for (const auto& [name, value] : overlay) environment[name] = value;
    std::vector<std::string> environmentLines;
    environmentLines.reserve(environment.size());
    for (const auto& [name, value] : environment) environmentLines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& line : environmentLines) envp.push_back(line.data());
    envp.push_back(nullptr);
    std::string program = executable.string();
    std::vector<std::string> argumentCopies = arguments;
    std::vector<char*> argv{program.data()};
    for (auto& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it (close-on-exec), which the parent reads as success.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) fail(errno);

    const pid_t child = ::fork();
    if (child < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        fail(code);
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int code = errno;
            reportError(report[1], code);
            ::_exit(1);
        }
        if (grandchild > 0) ::_exit(0);
        // A fresh start: default signal handling and an empty mask, as a
        // program started from the desktop has.
        sigset_t empty;
        ::sigemptyset(&empty);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
        ::chdir("/");
        closeOnExecAbove2();
        ::execve(argv[0], argv.data(), envp.data());
        const int code = errno;
        reportError(report[1], code);
        ::_exit(127);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t n;
    while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof code)) fail(code);
}

void openURL(const std::string&) noexcept {
    // No System Settings here, hence no privacy pane to open.
}

std::error_code exchange(const std::filesystem::path& first, const std::filesystem::path& second) noexcept {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int code = errno;
    // Old kernels and some file systems offer no exchange.
    if (code == ENOSYS || code == EINVAL || code == EOPNOTSUPP) return std::make_error_code(std::errc::not_supported);
    return std::error_code(code, std::generic_category());
}

}  // namespace orvenkast::Workspace
