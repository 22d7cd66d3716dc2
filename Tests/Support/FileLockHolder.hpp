#pragma once
// Another process holding a file's flock, as a second launcher does while it
// saves the implementation list or syncs the client's files:
//
//     test::FileLockHolder other(store.lockFile());
//     …                        // our save waits for the lock
//     ASSERT_TRUE(other.release());  // and takes it now
//
// The child is a shell that opens the file, has flock(1) lock that open
// file, and becomes a long sleep that keeps it: ending that one process
// frees the lock.

#include <sys/types.h>

#include <filesystem>

namespace orvenkast::test {

class FileLockHolder {
public:
    /// Creates `file` when missing; returns once the child holds its lock.
    /// Throws std::runtime_error when it did not within 10 s.
    explicit FileLockHolder(std::filesystem::path file);
    /// Releases the lock unless that was done.
    ~FileLockHolder();
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;

    /// Ends the child, reaps it and waits (up to 10 s) until the lock is
    /// free; true when it is. Later calls only look.
    bool release();
    /// Whether another process holds the lock now (tried from this one).
    bool isHeldElsewhere() const;

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

}  // namespace orvenkast::test
