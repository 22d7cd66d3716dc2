/*
 * Wraps the POSIX file calls so that descriptors close themselves and failed writes carry their
 * errno and path. replaceFileAtomically chains the writing helpers, with ScopedRemoval clearing
 * the temporary file until the rename has succeeded. readWholeFile and readTail both open through
 * openRegularFileForReading, which judges the open descriptor before a byte is read.
 */
#include "Foundation/FileIO.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Foundation/Clock.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/UUID.hpp"

namespace orvenkast {
namespace {

FileError fileError(int errorNumber, const std::filesystem::path& path) {
    // The generic category makes FileError::userDescription choose our own errno wording.
    return FileError(std::error_code(errorNumber, std::generic_category()), path);
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
    // Resetting to the descriptor already held must not close it, since the owner goes on holding
    // it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);  // nothing to do about a failure here; see closeFile
    fd_ = fd;
}

void closeFile(UniqueFd& fd, const std::filesystem::path& pathForErrors) {
    // Released before the close, so that a throw below cannot lead the owner's destructor to close
    // the same number again.
    const int descriptor = fd.release();
    if (descriptor < 0) return;
    // After EINTR the descriptor is closed on Linux and macOS: retrying could
    // close one that another thread has opened meanwhile.
    if (::close(descriptor) != 0 && errno != EINTR) throw fileError(errno, pathForErrors);
}

int tryWriteAll(int fd, std::string_view bytes) noexcept {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    // A short write just moves the window: if 4 of 10 bytes are taken, the next call offers the
    // remaining 6. Empty input makes no call and succeeds.
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write of nothing sets no errno, and retrying it could loop forever.
        if (written == 0) return EIO;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors) {
    if (const int error = tryWriteAll(fd, bytes); error != 0) throw fileError(error, pathForErrors);
}

UniqueFd createExclusive(const std::filesystem::path& path, mode_t mode) {
    const mode_t exact = mode & 07777;
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY, exact));
    if (!fd) throw fileError(errno, path);
    // The umask may have taken bits away; set them on the descriptor, so no
    // chmod by path (which would follow a link) is ever needed.
    if (::fchmod(fd.get(), exact) != 0) {
        // Saved first, because the close and the unlink below may overwrite errno.
        const int error = errno;
        fd.reset();
        ::unlink(path.c_str());
        throw fileError(error, path);
    }
    return fd;
}

void syncDirectory(const std::filesystem::path& folder) {
    // The parent path of a bare name such as "a.txt" is empty, and open rejects an empty name.
    const std::filesystem::path& name = folder.empty() ? std::filesystem::path(".") : folder;
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw fileError(errno, folder);
    if (::fsync(fd.get()) != 0) throw fileError(errno, folder);
}

void replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           const AtomicReplaceOptions& options) {
    // A name with a folder part fails here: "sub/x" has the file name "x", which differs. The
    // temporary must share the target's folder for the rename to stay on one file system.
    if (!options.temporaryName.empty() &&
        std::filesystem::path(options.temporaryName).filename() != options.temporaryName) {
        throw std::invalid_argument("replaceFileAtomically: the temporary name must be a bare file name");
    }
    const std::filesystem::path folder = path.parent_path();
    const std::string name = options.temporaryName.empty()
                                 ? "." + path.filename().string() + "." + makeUUID() + ".tmp"
                                 : options.temporaryName;
    const std::filesystem::path temporary = folder / name;

    UniqueFd fd = createExclusive(temporary, mode);
    // Only now is the name ours: a file that had it before is never removed.
    ScopedRemoval removeTemporary(temporary);
    writeAll(fd.get(), bytes, path);
    syncFile(fd.get(), path);
    // Closed before the check and the rename, so an error reported only by close still leaves the
    // old file in place.
    closeFile(fd, path);
    if (options.verify) options.verify(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw fileError(errno, path);
    // The temporary name no longer exists after the rename; the guard must not remove a file that
    // takes it later.
    removeTemporary.dismiss();

    try {
        syncDirectory(folder);
    } catch (const FileError&) {
        // The new content is in place; only its durability across a system
        // crash is in doubt, and the caller could not undo the rename.
    }
}

void moveReplacing(const std::filesystem::path& source, const std::filesystem::path& destination) {
    if (::rename(source.c_str(), destination.c_str()) != 0) {
        // Copied before the message is built, since allocating strings may change errno.
        const int error = errno;
        throw LauncherError("No se pudo reemplazar " + destination.filename().string() + ": " +
                            describeSystemError(error));
    }
}

void removeQuietly(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);  // removes a link itself, never what it points to
    } catch (...) {
        // remove_all may still run out of memory building paths; a leftover is all that happens.
    }
}

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, const Clock& clock, std::stop_token stop,
                                     std::chrono::milliseconds pause)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!fd_) throw fileError(errno, path);
    while (true) {
        // Tested before each try, so a stop already requested throws even when the lock is free.
        if (stop.stop_requested()) throw CancellationError();
        // The non-blocking try returns at once, which leaves room to notice a stop between tries.
        // With the default pause, a lock freed after 250 ms is taken at about 300 ms, on the
        // fourth try.
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR) throw fileError(errno, path);
        clock.sleep(pause, stop);
    }
}

// Unlocks explicitly because a forked child may still hold a copy of the descriptor, and closing
// ours alone would then keep the lock.
ExclusiveFileLock::~ExclusiveFileLock() { ::flock(fd_.get(), LOCK_UN); }

ScopedRemoval::ScopedRemoval(std::filesystem::path path) : path_(std::move(path)) {}

ScopedRemoval::~ScopedRemoval() {
    if (!dismissed_) removeQuietly(path_);
}

bool isExecutableFile(const std::filesystem::path& path) noexcept {
    struct stat info {};
    // The file type is checked because access also grants X_OK for a folder that may be entered.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

UniqueFd openRegularFileForReading(const std::filesystem::path& path, FinalLink links, int* errorNumber,
                                   FileWriters writers) noexcept {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == FinalLink::refuse) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) {
        if (errorNumber != nullptr) *errorNumber = errno;
        return {};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        if (errorNumber != nullptr) *errorNumber = errno;
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        if (errorNumber != nullptr) *errorNumber = 0;
        return {};
    }
    // A root-owned file of mode 0644 passes; 0664 is refused for its group write bit.
    if (writers == FileWriters::rootOnly && (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        if (errorNumber != nullptr) *errorNumber = EPERM;
        return {};
    }
    return fd;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maximumSize, FinalLink links,
                                         FileWriters writers) {
    const UniqueFd fd = openRegularFileForReading(path, links, nullptr, writers);
    if (!fd) return std::nullopt;
    std::string content;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
            // Counting the bytes read, not a size asked for beforehand, also limits a file that
            // grows meanwhile. Exactly maximumSize bytes are accepted.
            if (content.size() > maximumSize) return std::nullopt;
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

std::string readTail(const std::filesystem::path& path, std::size_t limit, std::size_t chunk,
                     const std::function<bool(std::string_view completeLines)>& enough) {
    const UniqueFd fd = openRegularFileForReading(path, FinalLink::follow);
    if (!fd || chunk == 0) return "";
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return "";
    // The size is taken once, so lines appended during the read are not included.
    const auto size = static_cast<std::size_t>(info.st_size);
    std::string window;
    std::size_t offset = size;
    while (offset > 0 && window.size() < limit) {
        // With a size of 100, a limit of 50 and a chunk of 30, the first piece covers bytes 70 to
        // 99 and the second is cut to 20, covering 50 to 69.
        const std::size_t length = std::min({chunk, offset, limit - window.size()});
        offset -= length;
        std::string piece(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd.get(), piece.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // Reaching the end here means the file shrank after its size was taken; the window
            // would have a gap, so nothing is returned.
            if (n <= 0) return "";
            done += static_cast<std::size_t>(n);
        }
        window.insert(0, piece);
        if (offset > 0) {
            // The first line of the window may have begun before it.
            const auto firstBreak = window.find('\n');
            // enough sees only the text after the first break. Without a break there is no whole
            // line yet, and reading goes on.
            if (firstBreak != std::string::npos && enough(std::string_view(window).substr(firstBreak + 1))) {
                window.erase(0, firstBreak + 1);
                return window;
            }
        }
    }
    // The limit stopped the read before the file's start, so the first line may be cut and is
    // dropped; a window without any break becomes empty. At offset 0 the first line is whole and
    // stays.
    if (offset > 0) {
        const auto firstBreak = window.find('\n');
        window.erase(0, firstBreak == std::string::npos ? window.size() : firstBreak + 1);
    }
    return window;
}

}  // namespace orvenkast
