#pragma once
// Size-limited, append-only log files. Each line is
//   2026-01-05T14:03:27.412Z [1234] message\n
// Writing never fails towards the caller and never blocks it on file work:
// lines are handed to the log's own writer thread, in call order. Each line
// opens the file, appends with one write and closes it again. A new log is
// created with mode 0600 whatever the umask; a log that cannot be opened
// for writing (a file this process may not write, a named pipe, a device)
// is replaced by a fresh 0600 file holding only the new line.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvenkast {

class LogFile {
public:
    /// A log at directory/fileName that moves itself to "<name>.previous"
    /// once it is larger than `maximumSize` bytes. Creates nothing on disk.
    LogFile(std::string fileName, std::filesystem::path directory, std::int64_t maximumSize);
    /// Writes every queued line before it returns (as `close`).
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    /// Queues one line stamped with the time of this call. Any thread; returns at once.
    void write(std::string_view message);
    /// Queues "[<context>] <TypeName>: <description>".
    void write(std::string_view context, const std::exception& error);
    void write(std::string_view context, const std::exception_ptr& error);
    /// Returns once every line queued before the call is on disk (or was dropped
    /// by a failure). For exits that must not lose their last lines.
    void flush();
    /// Writes every queued line, ends the writer thread and from then on
    /// drops every line handed to `write`, so the log never creates its
    /// folder again: for a process about to remove that folder while other
    /// threads may still log (a child's late EXITED line). Blocks on the
    /// queued file work. Any thread but the log's own; a second call does
    /// nothing more.
    void close();
    /// The log file's location: the folder and the file name it was made with.
    const std::filesystem::path& path() const;

    /// The launcher's shared logs in the data folder, created on first use
    /// and never destroyed.
    static LogFile& launcher();       ///< launcher-diag.log, 5 MiB
    static LogFile& bootstrap();      ///< launcher-bootstrap.log, 5 MiB
    static LogFile& selfUpdate();     ///< launcher-update.log, 5 MiB
    static LogFile& remoteSupport();  ///< remote-support.log, 1 MiB
    /// `flush()` of each of the four shared logs: for a process that is
    /// about to end (the self-test's exit, the quit after a relaunch).
    static void flushShared();
    /// `close()` of each of the four shared logs.
    static void closeShared();

    /// Formats one line as `write` does (for tests and for callers that
    /// write elsewhere).
    static std::string formatLine(std::string_view message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// A line in the launcher's diagnostic log.
void diag(std::string_view message);

}  // namespace orvenkast
