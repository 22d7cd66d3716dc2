#pragma once
// The file-system primitives that every service builds on: a descriptor
// owner, complete writes, exclusive creation, atomic replacement, removal
// guards and small reads. Write a file here rather than by hand, so that
// every file of the system gets the same care (close-on-exec, exact modes,
// no link followed where a file is created, temporaries never left behind).
//
// Threads: every function may be called from any thread, several at once;
// none keeps state. They BLOCK the calling thread on the disk (an fsync can
// take a long moment on a busy disk): never call the writing ones on the UI
// thread. Descriptors are always opened close-on-exec, so a child started by
// another thread meanwhile never inherits one.
//
// Errors: the throwing functions throw FileError (the errno, the path it
// concerns and our own Spanish text) unless a function says otherwise.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvenkast {

class Clock;

/// Owns one file descriptor and closes it when it goes away. Move-only; an
/// empty owner holds -1. A failure of the closing `close` is not reported:
/// where a close can lose data (a written file), close it with `closeFile`.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    /// Gives the descriptor up without closing it; the owner is empty afterwards.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

/// Closes `fd` now and reports a failure (a file system that writes back on
/// close can fail there). The owner is empty afterwards, also on failure.
/// EINTR counts as closed. Throws FileError naming `pathForErrors`.
void closeFile(UniqueFd& fd, const std::filesystem::path& pathForErrors);

/// Writes every byte of `bytes` to `fd`, retrying after EINTR and after
/// short writes. Returns 0 when all were written, else the errno of the
/// write that failed (EIO for a write that wrote nothing). Allocates nothing
/// and never throws, so a child between fork and exec may call it (it is
/// async-signal-safe). On a failure an unknown part may have been written.
int tryWriteAll(int fd, std::string_view bytes) noexcept;
/// `tryWriteAll`, throwing FileError(errno, pathForErrors) on a failure.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors);
/// Flushes the file's data to stable storage: fsync(2) on Linux, F_FULLFSYNC
/// on macOS (plain fsync there leaves the data in the drive's cache), with
/// fsync where the file system has no F_FULLFSYNC. Durable as far as the
/// drive honours the flush. Throws FileError naming `pathForErrors`.
void syncFile(int fd, const std::filesystem::path& pathForErrors);

/// Tells the system that `fd` will be read once from start to end, so that
/// it reads ahead generously (Linux: posix_fadvise SEQUENTIAL; macOS:
/// F_RDAHEAD). Only a hint: a refusal changes nothing and is not reported.
void adviseSequentialReading(int fd) noexcept;

/// Creates `path` as a new, empty file open for writing (O_CREAT|O_EXCL|
/// O_NOFOLLOW|O_CLOEXEC|O_WRONLY) and sets its mode to exactly `mode` on the
/// descriptor (fchmod), whatever the umask. Never opens an existing file or
/// anything a link at `path` points to (both fail with EEXIST). Throws
/// FileError naming `path`; when the mode cannot be set, the new file is
/// removed again before the throw.
UniqueFd createExclusive(const std::filesystem::path& path, mode_t mode);

/// fsync(2) of a folder, so that names created or renamed in it survive a
/// crash of the system. Throws FileError naming `folder` when it cannot be
/// opened or flushed.
void syncDirectory(const std::filesystem::path& folder);

struct AtomicReplaceOptions {
    /// The temporary file's name in the target's folder (a bare file name,
    /// not a path). Empty: ".<target's name>.<random UUID>.tmp". A file that
    /// already has the name is never touched: the call fails with EEXIST.
    std::string temporaryName;
    /// Run on the written and flushed temporary file, before the rename (for
    /// example to read it back). Whatever it throws aborts the replacement:
    /// the temporary file is removed and the error passes on unchanged.
    std::function<void(const std::filesystem::path& temporary)> verify;
};

/// Replaces the file at `path` by one holding exactly `bytes` with exactly
/// `mode`, in one atomic step: a temporary file in the same folder is
/// created (`createExclusive`), written, flushed (`syncFile`), checked by
/// `options.verify` when given, renamed over `path` (rename(2)) and the
/// folder is flushed. A missing target is created. A link at `path` is
/// replaced itself, never followed, so what it pointed to stays as it was.
///
/// Guarantees: a reader in another process sees the old file or the new
/// one, never a part; a crash of the process at any point leaves the old
/// file or the new one complete (and perhaps the temporary file, which
/// nothing reads). On every failure the target is as it was and the
/// temporary file is removed.
/// Not guaranteed: durability beyond what fsync gives (see `syncFile`); a
/// failure to flush the folder after the rename is not reported, because
/// the new content is in place by then and nothing could be undone. The
/// old file's owner, extended attributes and hard links do not carry over.
///
/// Throws FileError naming the temporary file when it cannot be created
/// (missing folder, no right to write there, a file of that name); FileError
/// naming `path` when a later step fails (write, flush, close, rename); and
/// whatever `options.verify` throws.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           const AtomicReplaceOptions& options = {});

/// Renames `source` onto `destination` with one rename(2): an existing
/// destination is replaced atomically, so readers see the old file or the
/// new one. Both must lie on one file system (callers download to a hidden
/// sibling of the destination). Throws LauncherError "No se pudo reemplazar
/// <destination's file name>: <system error text>"; both files then stay as
/// they were. Not guaranteed: durability across a power loss (no fsync).
void moveReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

/// Removes `path` and, for a folder, everything below it. A link is removed
/// itself, never followed, so nothing outside the tree is touched. A missing
/// path and every failure are ignored. Never throws.
void removeQuietly(const std::filesystem::path& path) noexcept;

/// Removes a file or a folder tree when the scope ends (`removeQuietly`),
/// unless `dismiss()` was called: for temporary files and folders that must
/// not outlive a failed step. Neither copied nor moved.
class ScopedRemoval {
public:
    explicit ScopedRemoval(std::filesystem::path path);
    ~ScopedRemoval();
    ScopedRemoval(const ScopedRemoval&) = delete;
    ScopedRemoval& operator=(const ScopedRemoval&) = delete;

    /// Keeps the path: nothing is removed at the end of the scope.
    void dismiss() noexcept { dismissed_ = true; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool dismissed_ = false;
};

/// An exclusive flock(2) on a lock file, held while the value lives: one
/// holder at a time across processes, and across threads of one process
/// (each value has its own open file description). The lock goes with the
/// descriptor, so a process that dies, even by SIGKILL, leaves no stale lock.
/// Neither copied nor moved.
class ExclusiveFileLock {
public:
    /// Opens `path` (created when missing, mode 0600, close-on-exec; a link
    /// at the path is refused) and waits until the lock is ours, trying
    /// again every `pause` on `clock`. Blocks for as long as another holder
    /// keeps it: never on the UI thread. Throws FileError when the file
    /// cannot be opened or locked; CancellationError when `stop` is requested
    /// before the lock is ours.
    ExclusiveFileLock(const std::filesystem::path& path, const Clock& clock, std::stop_token stop,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(100));
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

private:
    UniqueFd fd_;
};

/// True when `path` is (or a link at it leads to) a regular file that this
/// process may execute (access(2) with X_OK). Never throws.
bool isExecutableFile(const std::filesystem::path& path) noexcept;

/// Whether a read follows a symbolic link at the path itself (links among
/// the folders above it are always followed).
enum class FinalLink { refuse, follow };

/// Whom a read trusts to have written the file it reads.
enum class FileWriters {
    anyone,
    /// Root alone: the file is owned by root and neither its group nor
    /// others may write it. What root acts on as root (an enrolment file)
    /// must come from no other user.
    rootOnly,
};

/// Opens an existing regular file for reading. The open never blocks
/// (O_NONBLOCK, so a named pipe or a device cannot stall it), is
/// close-on-exec, takes no terminal and, unless `links` is `follow`, refuses
/// a link at the path (O_NOFOLLOW). Anything that is not a regular file
/// (folder, named pipe, device, socket) is refused after an fstat, and so,
/// with `writers` `rootOnly`, is a file that another user owns or that its
/// group or others may write: the fstat of the open descriptor judges the
/// very file that would be read, so no rename between a check and the open
/// can slip another one in. Returns an empty owner on failure;
/// `errorNumber`, when given, then receives the open's errno, 0 for
/// something that is not a regular file, or EPERM for a file that
/// `writers` refuses. Never throws.
UniqueFd openRegularFileForReading(const std::filesystem::path& path, FinalLink links = FinalLink::refuse,
                                   int* errorNumber = nullptr, FileWriters writers = FileWriters::anyone) noexcept;

/// The whole content of a regular file, or no value when it is missing, not
/// a regular file, a link and `links` is `refuse`, written by someone that
/// `writers` does not trust (see `openRegularFileForReading`), unreadable,
/// or holds more than `maximumSize` bytes. Throws only std::bad_alloc.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t maximumSize = std::numeric_limits<std::size_t>::max(),
                                         FinalLink links = FinalLink::refuse,
                                         FileWriters writers = FileWriters::anyone);

/// The end of a file that may be too large to read whole (a log that is
/// never rotated): read backwards in pieces of `chunk` bytes until `enough`
/// holds for the whole lines read so far, or `limit` bytes are read. The
/// result begins at a line start (a line cut by the window is dropped) and
/// is "" when the file is missing, not a regular file or cannot be read.
/// A link at the path is followed. Throws only std::bad_alloc.
std::string readTail(const std::filesystem::path& path, std::size_t limit, std::size_t chunk,
                     const std::function<bool(std::string_view completeLines)>& enough);

}  // namespace orvenkast
