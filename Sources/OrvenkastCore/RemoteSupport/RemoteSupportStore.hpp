#pragma once
// Reading and writing the two remote-support files: the secret device state
// (root only, 0600) and the public status that any user may read (0644).
// The agent, running as root, is the only writer; the launcher only reads
// the public status. Every write replaces its file atomically, so a reader
// in another process sees the previous or the new record, never a part.
// The store also owns the one encoder and decoder of the remote-support
// records, which the enrolment file and the results sent to the portal use
// too.
//
// Threads: a store holds nothing but its options, so any thread may call it,
// several at once. Writes are not serialised against each other: each
// replacement is atomic, and the last one to land is what stays.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Clock.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "RemoteSupport/RemoteSupportRecords.hpp"

namespace orvenkast {

class RemoteSupportStore {
public:
    struct Options {
        /// Where the files live; the real installation by default.
        RemoteSupportPaths::Layout layout = RemoteSupportPaths::builtIn();
        /// Its wall time is the "now" of the 30-day pruning; null means the
        /// system clock.
        std::shared_ptr<const Clock> clock = Clock::system();
    };

    /// Results older than this are dropped at every save.
    static constexpr std::chrono::seconds resultRetention{2592000};

    RemoteSupportStore();
    explicit RemoteSupportStore(Options options);

    // The shared encoder: pretty-printed, keys sorted, dates in whole
    // seconds, no final line break. Invalid UTF-8 in a text is written as
    // U+FFFD, so an outside message can never make a record unwritable.
    static std::string encode(const RemoteSupportState& state);
    static std::string encode(const RemoteSupportPublicStatus& status);
    static std::string encode(const RemoteSupportCommandResult& result);
    // The shared decoder: any JSON whitespace; no value for anything that is
    // not one readable record.
    static std::optional<RemoteSupportState> decodeState(std::string_view text);
    static std::optional<RemoteSupportPublicStatus> decodePublicStatus(std::string_view text);
    static std::optional<RemoteSupportCommandResult> decodeCommandResult(std::string_view text);

    /// The public status; no value on any failure (missing, unreadable, not
    /// a record). Never throws, logs nothing. Blocks on a small file read.
    std::optional<RemoteSupportPublicStatus> loadPublicStatus() const noexcept;
    /// The secret state, by the same rules (always absent for a non-root user).
    std::optional<RemoteSupportState> loadSecretState() const noexcept;

    /// Stores a copy of `state` without the results completed more than 30
    /// days before now (one exactly 30 days old stays), mode 0600, and then
    /// its public status {deviceId, status}, mode 0644. The first failure is
    /// thrown as it came from `writeAtomically`; when the state cannot be
    /// written the public status is not touched.
    void saveAsRoot(const RemoteSupportState& state) const;

    /// Removes the secret state and writes the revoked public status
    /// {"deviceId":"","status":"REVOKED"} (0644). Ignores every failure.
    void deleteAsRoot() const noexcept;

    /// Replaces `target` with `data` in one atomic step (`replaceFileAtomically`):
    /// a hidden sibling ".<name>.<UPPER-UUID>.tmp" is created exclusively
    /// (never through a symbolic link) with exactly `mode`, written, flushed
    /// to disk and renamed over the target, so the mode is right before the
    /// file is visible. Throws LauncherError "No se pudo escribir <target>."
    /// when the temporary file cannot be created, FileError naming the target
    /// when a later step fails; on failure the target is as it was and the
    /// temporary file is removed. A crash may leave one temporary file
    /// behind, which nothing reads.
    static void writeAtomically(std::string_view data, const std::filesystem::path& target, mode_t mode);

    const RemoteSupportPaths::Layout& layout() const { return options_.layout; }

private:
    Options options_;
};

}  // namespace orvenkast
