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
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // One write per line: two processes appending to one log interleave
        // whole lines only.
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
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

LogFile::~LogFile() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    if (impl_->writer.joinable()) impl_->writer.join();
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

const std::filesystem::path& LogFile::url() const { return impl_->path; }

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

void diag(std::string_view message) { LogFile::launcher().write(message); }

}  // namespace orvenkast
