/*
 * Fetches a package with an optional checksum test and hands out a turn that one caller holds at a
 * time. The turn is a flag guarded by a mutex: take waits until it is clear and sets it, and the
 * destructor of the returned Hold calls release, which clears it and wakes the waiters.
 */
#include "Services/Runtimes/RuntimePackage.hpp"

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Net/HTTP.hpp"
#include "Services/Runtimes/DownloadStatus.hpp"

namespace orvenkast {

using namespace std::chrono_literals;

void downloadRuntimePackage(const URL& package, const std::filesystem::path& archive,
                            std::string_view expectedSHA256, std::int64_t maximumSize, const StatusCallback& status,
                            std::stop_token stop, std::string_view mismatchMessage) {
    HTTP::DownloadOptions download;
    download.timeout = 30s;
    download.resourceTimeout = 14'400s;
    download.maximumSize = maximumSize;
    download.progress = [&status](std::int64_t written, std::optional<std::int64_t> total) {
        status(downloadStatus(written, total));
    };
    download.stop = stop;
    // Taken while the bytes stream in: nothing of the package is extracted,
    // let alone run, unless it matches.
    if (!expectedSHA256.empty()) download.digest = DigestAlgorithm::sha256;
    const HTTP::DownloadResult downloaded = HTTP::download(package, archive, download);
    // Only the expected digest is lower-cased. On a mismatch the archive stays on disk for the
    // caller to remove.
    if (!expectedSHA256.empty() && downloaded.digest != text::asciiLowercased(expectedSHA256)) {
        throw LauncherError(std::string(mismatchMessage));
    }
}

ExclusiveTurn::Hold ExclusiveTurn::take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // False means that the stop came while the turn was still held; a free turn is taken even if a
    // stop was already requested.
    if (!released_.wait(lock, stop, [this] { return !taken_; })) throw CancellationError();
    taken_ = true;
    return Hold(*this);
}

void ExclusiveTurn::release() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    released_.notify_all();
}

}  // namespace orvenkast
