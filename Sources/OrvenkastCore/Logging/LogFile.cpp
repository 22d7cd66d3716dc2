#include "Logging/LogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/Time.hpp"

namespace orvenkast {

struct LogFile::Impl {
    std::filesystem::path directory;
    std::filesystem::path path;
    std::filesystem::path previous;
    std::int64_t maximumSize;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> pending;
    std::uint64_t queued = 0;   // lines handed over
    std::uint64_t written = 0;  // lines finished (written or dropped)
    bool stopping = false;
    std::thread writer;

    void append(const std::string& line) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && info.st_size > maximumSize) {
            ::unlink(previous.c_str());
            ::rename(path.c_str(), previous.c_str());
        }
        // Two tries: a log created by another process between our open and
        // our create is appended to after all.
        for (int attempt = 0; attempt < 2; ++attempt) {
            switch (appendToExisting(line)) {
                case Opened::yes:
                    return;
                case Opened::missing:
                    if (createWith(line)) return;
                    continue;
                case Opened::unwritable:
                    replaceWith(line);
                    return;
            }
        }
        // Still neither openable nor creatable: a link to nowhere.
        replaceWith(line);
    }

    enum class Opened { yes, missing, unwritable };

    // One write per line: two processes appending to one log interleave
    // whole lines only. A named pipe or a device at the path is no log: the
    // open never waits for one (O_NONBLOCK) and it counts as unwritable.
    Opened appendToExisting(const std::string& line) const {
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd) return errno == ENOENT ? Opened::missing : Opened::unwritable;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Opened::unwritable;
        (void)tryWriteAll(fd.get(), line);  // a failed write drops the line; nothing else could be done
        return Opened::yes;
    }

    // A new log, 0600 whatever the umask. False when something is there
    // after all (another process created it first, or a link to nowhere).
    bool createWith(const std::string& line) const {
        try {
            const UniqueFd fd = createExclusive(path, 0600);
            (void)tryWriteAll(fd.get(), line);
            return true;
        } catch (const FileError& error) {
            if (error.code().value() == EEXIST) return false;
            return true;  // the folder is missing or unwritable: the line is dropped
        }
    }

    // A log that cannot be opened for writing (a file we may not write, a
    // named pipe) is replaced by a fresh 0600 file holding only this line.
    void replaceWith(const std::string& line) const {
        try {
            replaceFileAtomically(path, line, 0600);
        } catch (...) {
            // Logging never fails its caller: the line is dropped.
        }
    }

    void run() {
        std::unique_lock guard(lock);
        while (true) {
            changed.wait(guard, [&] { return stopping || !pending.empty(); });
            if (pending.empty()) return;  // stopping, and everything is written
            std::string line = std::move(pending.front());
            pending.pop_front();
            guard.unlock();
            append(line);
            guard.lock();
            ++written;
            changed.notify_all();
        }
    }
};

LogFile::LogFile(std::string fileName, std::filesystem::path directory, std::int64_t maximumSize)
    : impl_(std::make_unique<Impl>()) {
    impl_->directory = directory;
    impl_->path = directory / fileName;
    impl_->previous = directory / (fileName + ".previous");
    impl_->maximumSize = maximumSize;
}

LogFile::~LogFile() { close(); }

void LogFile::close() {
    std::thread writer;
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
        // Taken out under the lock: two closes never join one thread twice.
        writer = std::move(impl_->writer);
    }
    impl_->changed.notify_all();
    if (writer.joinable()) writer.join();
}

std::string LogFile::formatLine(std::string_view message) {
    std::string line = iso8601::formatWithMilliseconds(std::chrono::system_clock::now());
    line += " [";
    line += text::fromInteger(static_cast<long>(::getpid()));
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void LogFile::write(std::string_view message) {
    std::string line = formatLine(message);
    std::lock_guard guard(impl_->lock);
    if (impl_->stopping) return;
    impl_->pending.push_back(std::move(line));
    ++impl_->queued;
    if (!impl_->writer.joinable()) {
        try {
            impl_->writer = std::thread([impl = impl_.get()] { impl->run(); });
        } catch (...) {
            // No thread to be had: drop the line rather than fail the caller.
            impl_->pending.clear();
            impl_->written = impl_->queued;
            return;
        }
    }
    impl_->changed.notify_all();
}

void LogFile::write(std::string_view context, const std::exception& error) {
    write("[" + std::string(context) + "] " + errorTypeName(error) + ": " + errorDescription(error));
}

void LogFile::write(std::string_view context, const std::exception_ptr& error) {
    write("[" + std::string(context) + "] " + errorTypeName(error) + ": " + errorDescription(error));
}

void LogFile::flush() {
    std::unique_lock guard(impl_->lock);
    const std::uint64_t target = impl_->queued;
    impl_->changed.wait(guard, [&] { return impl_->written >= target; });
}

const std::filesystem::path& LogFile::path() const { return impl_->path; }

namespace {
constexpr std::int64_t kFiveMiB = 5 * 1024 * 1024;
constexpr std::int64_t kOneMiB = 1024 * 1024;
}  // namespace

// The shared logs are never destroyed, so no static destructor races a
// thread that still logs during exit.
LogFile& LogFile::launcher() {
    static LogFile* log = new LogFile("launcher-diag.log", Paths::root(), kFiveMiB);
    return *log;
}

LogFile& LogFile::bootstrap() {
    static LogFile* log = new LogFile("launcher-bootstrap.log", Paths::root(), kFiveMiB);
    return *log;
}

LogFile& LogFile::selfUpdate() {
    static LogFile* log = new LogFile("launcher-update.log", Paths::root(), kFiveMiB);
    return *log;
}

LogFile& LogFile::remoteSupport() {
    static LogFile* log = new LogFile("remote-support.log", Paths::root(), kOneMiB);
    return *log;
}

void LogFile::flushShared() {
    for (LogFile* log : {&launcher(), &bootstrap(), &selfUpdate(), &remoteSupport()}) log->flush();
}

void LogFile::closeShared() {
    for (LogFile* log : {&launcher(), &bootstrap(), &selfUpdate(), &remoteSupport()}) log->close();
}

void diag(std::string_view message) { LogFile::launcher().write(message); }

}  // namespace orvenkast
