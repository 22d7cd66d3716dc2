#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Foundation/Errors.hpp"
#include "Services/SelfUpdate/Workspace.hpp"

extern char** environ;

namespace orvenkast::Workspace {

namespace {

// Runs open(1) with `words` (its path first) and waits for it; its exit
// status, or -1 when it could not be started (`started` then holds the error).
int runOpen(std::vector<std::string> words, int& started) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addinherit_np(&actions, fd);
    pid_t pid = -1;
    started = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                     const Environment& overlay, const std::string&, Instance instance) {
    // LaunchServices through open(1): -n makes a new instance even while
    // one runs, without it the running one comes to the front; --env hands
    // the variables over, since an application opened by LaunchServices
    // does not inherit our environment.
    std::vector<std::string> words{"/usr/bin/open"};
    if (instance == Instance::newInstance) words.push_back("-n");
    for (const auto& [name, value] : overlay) {
        words.push_back("--env");
        words.push_back(name + "=" + value);
    }
    words.push_back(bundle.string());
    words.push_back("--args");
    words.insert(words.end(), arguments.begin(), arguments.end());
    int started = 0;
    const int status = runOpen(std::move(words), started);
    if (status < 0 && started != 0) {
        throw LauncherError("No se pudo abrir " + bundle.string() + ": " + describeSystemError(started));
    }
    if (status != 0) throw LauncherError("No se pudo abrir " + bundle.string() + ": open terminó con error.");
}

void openURL(const std::string& url) noexcept {
    // open(1) hands a URL to LaunchServices as the workspace does; the text
    // must be a URL, or open would take it for a file name.
    if (!isOpenableURL(url)) return;
    try {
        int started = 0;
        (void)runOpen({"/usr/bin/open", url}, started);
    } catch (...) {
    }
}

std::error_code exchange(const std::filesystem::path& first, const std::filesystem::path& second) noexcept {
    if (renamex_np(first.c_str(), second.c_str(), RENAME_SWAP) == 0) return {};
    const int code = errno;
    if (code == ENOTSUP || code == EINVAL) return std::make_error_code(std::errc::not_supported);
    return std::error_code(code, std::generic_category());
}

}  // namespace orvenkast::Workspace
