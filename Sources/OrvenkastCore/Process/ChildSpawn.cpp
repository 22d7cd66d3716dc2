#include "Process/ChildSpawn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "Process/ProcessSpawn.hpp"

extern char** environ;

namespace orvenkast {
namespace {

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

/// A copy of a descriptor that is 0, 1 or 2, moved above them, so that the
/// dup2 of a file action always really copies (a dup2 onto itself would
/// keep close-on-exec and the stream would close at exec).
class RaisedDescriptor {
public:
    explicit RaisedDescriptor(int fd) : fd_(fd) {
        if (fd_ > 2) return;
        copy_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        if (copy_ < 0) throw std::system_error(errno, std::generic_category());
        fd_ = copy_;
    }
    ~RaisedDescriptor() {
        if (copy_ >= 0) ::close(copy_);
    }
    RaisedDescriptor(const RaisedDescriptor&) = delete;
    RaisedDescriptor& operator=(const RaisedDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
    int copy_ = -1;
};

}  // namespace

LauncherError childStartFailure(const std::filesystem::path& executable, int errorNumber) {
    return LauncherError("No se pudo iniciar el proceso " + executable.filename().string() + ": " +
                         describeSystemError(errorNumber));
}

pid_t spawnChild(const ChildSpawnRequest& request) {
    const std::string path = request.executable.string();
    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environmentEntries;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (request.environment) {
        environmentEntries.reserve(request.environment->size());
        for (const auto& [name, value] : *request.environment) environmentEntries.push_back(name + "=" + value);
        for (auto& entry : environmentEntries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    SpawnSetup setup;
    std::array<std::optional<RaisedDescriptor>, 3> streams;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    try {
        const std::array<const std::optional<int>*, 3> given{&request.standardInput, &request.standardOutput,
                                                             &request.standardError};
        for (int stream = 0; stream < 3; ++stream) {
            if (*given[stream]) {
                streams[stream].emplace(**given[stream]);
                check(posix_spawn_file_actions_adddup2(&setup.actions, streams[stream]->get(), stream));
            } else {
                check(posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                                       stream == 0 ? O_RDONLY : O_WRONLY, 0));
            }
        }
        check(spawn::closeOtherDescriptors(&setup.actions, &flags));
        if (request.currentDirectory) {
            check(spawn::changeDirectory(&setup.actions, request.currentDirectory->c_str()));
        }
        sigset_t signals;
        sigemptyset(&signals);
        check(posix_spawnattr_setsigmask(&setup.attributes, &signals));
        sigfillset(&signals);
        check(posix_spawnattr_setsigdefault(&setup.attributes, &signals));
        check(posix_spawnattr_setflags(&setup.attributes, flags));
    } catch (const std::system_error& failure) {
        throw childStartFailure(request.executable, failure.code().value());
    }

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), childEnvironment);
    if (spawned != 0) throw childStartFailure(request.executable, spawned);
    return pid;
}

}  // namespace orvenkast
