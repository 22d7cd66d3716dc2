/*
 * Keeps a file locked from a child process and polls the lock from this one, to learn when the
 * child has taken it and when it is free again.
 */
#include "Support/FileLockHolder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Process/ChildSpawn.hpp"

namespace orvenkast::test {

namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to 10 s.
template <typename Condition>
bool within10s(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

FileLockHolder::FileLockHolder(std::filesystem::path file) : file_(std::move(file)) {
    // ">>" opens without emptying: the file may be one that matters.
    pid_ = spawnChild({"/bin/bash",
                       {"-c", R"(exec 9>>"$0" && /usr/bin/flock -x 9 && exec sleep 600)", file_.string()},
                       {},
                       {},
                       {},
                       {},
                       {}});
    if (!within10s([this] { return isHeldElsewhere(); })) {
        // The destructor does not run when a constructor throws, so the child is ended here.
        release();
        throw std::runtime_error("flock never took " + file_.string());
    }
}

FileLockHolder::~FileLockHolder() { release(); }

bool FileLockHolder::release() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Keeps a later call from signalling a reused pid.
        pid_ = -1;
    }
    return within10s([this] { return !isHeldElsewhere(); });
}

bool FileLockHolder::isHeldElsewhere() const {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A fresh open conflicts with the child's lock; if the lock is gained, closing drops it.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace orvenkast::test
