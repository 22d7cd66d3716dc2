#pragma once
// What the two managed runtimes (Java 8 and the PostgreSQL server) share:
// the download of their package and the one-call-at-a-time turn of their
// shared instance.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "Foundation/URL.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

/// Downloads a runtime package to `archive` (30 s idle limit, 4 hours in
/// all, at most `maximumSize` bytes: a longer body stops at once with
/// LauncherError "La respuesta de <url> es demasiado grande (más de <n>
/// bytes)."), reporting each progress report as its `downloadStatus` line. The
/// SHA-256 is taken while the bytes stream in; when `expectedSHA256` is not
/// empty and differs (letter case aside), throws LauncherError
/// `mismatchMessage` and nothing of the package is used. Otherwise throws the
/// HTTP client's errors. Blocks.
void downloadRuntimePackage(const URL& package, const std::filesystem::path& archive,
                            std::string_view expectedSHA256, std::int64_t maximumSize, const StatusCallback& status,
                            std::stop_token stop, std::string_view mismatchMessage);

/// A turn that one caller holds at a time, for operations of a shared
/// instance that must not overlap. Its lock is held only to take and give
/// back the turn, never while the holder works.
class ExclusiveTurn {
public:
    /// Gives the turn back when it goes away.
    class Hold {
    public:
        explicit Hold(ExclusiveTurn& turn) : turn_(turn) {}
        ~Hold() { turn_.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ExclusiveTurn& turn_;
    };

    /// Waits until no one holds the turn and takes it. Throws
    /// CancellationError when `stop` is requested before that.
    [[nodiscard]] Hold take(std::stop_token stop);

private:
    void release();

    std::mutex mutex_;
    std::condition_variable_any released_;
    bool taken_ = false;
};

}  // namespace orvenkast
