/*
 * Compares a folder with a release's file list and builds a staged copy that matches it. The list
 * is fetched and parsed first; its entries then drive both the comparison and the staging. Staging
 * starts from a copy of the installed folder, so only files that differ are downloaded, and it
 * ends with the same comparison that callers can run on a folder. The settings hold the release
 * URL, the copy tool and its time limit.
 */
#include "Release/BundleSync.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "Config/AppConfig.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Net/HTTP.hpp"
#include "Process/ProcessRunner.hpp"
#include "Release/ReleaseFetch.hpp"

namespace orvenkast {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The views point into the strings of `entries`, which must outlive the set unchanged. Duplicate
// paths collapse into one.
std::unordered_set<std::string_view> listedPaths(const std::vector<ReleaseFile>& entries) {
    std::unordered_set<std::string_view> paths;
    paths.reserve(entries.size());
    for (const auto& entry : entries) paths.insert(entry.relativePath);
    return paths;
}

}  // namespace

BundleSync::BundleSync(std::string_view app)
    : BundleSync(Settings{.releaseURL = releaseURL(AppConfig::downloadBaseURL(), app)}) {}

BundleSync::BundleSync(Settings settings) : settings_(std::move(settings)) {}

URL BundleSync::releaseURL(const URL& downloadBase, std::string_view app) {
    // Appending "" after the platform adds the closing "/" that makes the
    // URL a folder, so relative names resolve below it.
    return downloadBase.appendingPathComponent(app).appendingPathComponent(AppConfig::releasePlatform)
        .appendingPathComponent("");
}

URL BundleSync::manifestURL() const { return settings_.releaseURL.appendingPathComponent("list.txt"); }

std::vector<ReleaseFile> BundleSync::fetchManifest(int attempts, std::chrono::seconds timeout,
                                                   std::stop_token stop) const {
    // With no attempt, `lastError` would stay null, and rethrowing a null exception_ptr is
    // undefined.
    if (attempts < 1) throw LauncherError("No se pudo descargar list.txt.");
    const URL url = manifestURL();
    std::exception_ptr lastError;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        throwIfStopped(stop);
        try {
            return ReleaseManifest::parse(HTTP::string(url, timeout, stop, ReleaseManifest::maximumTextSize));
        } catch (const HTTPStatusError&) {
            // An HTTP status error ends the attempts at once. Other failures, a list that does not
            // parse included, are tried again without a pause.
            throw;
        } catch (...) {
            // A stop ends the attempts; anything else earns the next one.
            if (stop.stop_requested()) throw;
            lastError = std::current_exception();
        }
    }
    std::rethrow_exception(lastError);
}

// Relative paths of the regular files below `folder`. Links and files whose name starts with a dot
// are left out, so they neither count in `isCurrent` nor get removed by `stage`. A folder that
// cannot be resolved gives an empty list.
std::vector<std::string> BundleSync::files(const fs::path& folder) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) return {};
    // Length of the root plus its slash: "/a/App.app" has 10 characters, so 11 are cut and
    // "/a/App.app/Contents/x" becomes "Contents/x". The root "/" already ends in one.
    const std::size_t prefixLength = root.string().size() + (root.string().back() == '/' ? 0 : 1);

    // Depth first, folders in the order met, without following links (so
    // every path found lies below the resolved root).
    std::vector<std::string> found;
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path current = std::move(folders.back());
        folders.pop_back();
        fs::directory_iterator item(current, fs::directory_options::skip_permission_denied, error);
        std::vector<fs::path> below;
        for (; !error && item != fs::directory_iterator(); item.increment(error)) {
            std::error_code typeError;
            const auto status = item->symlink_status(typeError);
            if (typeError) continue;
            if (fs::is_directory(status)) {
                below.push_back(item->path());
            } else if (fs::is_regular_file(status) && !item->path().filename().string().starts_with('.')) {
                found.push_back(item->path().string().substr(prefixLength));
            }
        }
        // A folder that cannot be read costs only its own remaining entries; the walk goes on with
        // the others.
        error.clear();
        // Pushed in reverse because the back is taken first: with A and B met in that order, A is
        // walked next.
        folders.insert(folders.end(), std::make_move_iterator(below.rbegin()), std::make_move_iterator(below.rend()));
    }
    return found;
}

bool BundleSync::isCurrent(const fs::path& folder, const std::vector<ReleaseFile>& entries) {
    const auto present = files(folder);
    const std::unordered_set<std::string_view> presentPaths(present.begin(), present.end());
    // Compared as sets, so one extra or missing file is enough to fail, whatever the order.
    if (presentPaths != listedPaths(entries)) return false;
    // Every size before any digest: a wrong size anywhere is answered
    // without reading a byte.
    for (const auto& entry : entries) {
        if (!ReleaseManifest::isSafeRelativePath(entry.relativePath)) return false;
        const auto size = FileHash::size(ReleaseManifest::localPath(entry.relativePath, folder));
        if (!size || *size != entry.size) return false;
    }
    const auto current = ReleaseManifest::whichAreCurrent(folder, entries);
    return std::all_of(current.begin(), current.end(), [](bool each) { return each; });
}

// Decides by prefix alone: "Contents/MacOS/tool" gets 0755, "Contents/Info.plist" 0644.
fs::perms BundleSync::modeFor(std::string_view relativePath) {
    return relativePath.starts_with("Contents/MacOS/") ? static_cast<fs::perms>(0755) : static_cast<fs::perms>(0644);
}

// Works on `staging` alone; `installed` is just the source of the copy. When a step throws, the
// partly built folder stays until the next call clears it.
void BundleSync::stage(const fs::path& installed, const fs::path& staging, const std::vector<ReleaseFile>& entries,
                       const Progress& progress, std::stop_token stop) const {
    const auto report = [&](double percent) {
        if (progress) progress(std::min(percent, 100.0));
    };

    // ditto merges into an existing folder, so remains of an earlier run go first.
    std::error_code ignored;
    fs::remove_all(staging, ignored);

    throwIfStopped(stop);
    ProcessOptions copyOptions;
    copyOptions.timeout = settings_.copyTimeout;
    copyOptions.operation = "Copia del bundle para actualizar";
    const ProcessResult copy =
        ProcessRunner::runBlocking(settings_.tools.ditto, {"--noqtn", installed.string(), staging.string()}, copyOptions);
    if (copy.exitCode != 0) throw LauncherError("No se pudo preparar la actualización: " + copy.errorSummary());

    std::vector<const ReleaseFile*> pending;
    for (const auto& entry : entries) {
        // The path is checked before it is resolved against `staging`; an unsafe one goes straight
        // to `pending`.
        if (!ReleaseManifest::isSafeRelativePath(entry.relativePath) ||
            !ReleaseManifest::isCurrent(ReleaseManifest::localPath(entry.relativePath, staging), entry)) {
            pending.push_back(&entry);
        }
    }

    // In floating point: sizes come from the server, and their sum could
    // pass what 64 bits hold.
    double total = 0;
    for (const auto* entry : pending) total += static_cast<double>(entry->size);
    // At least 1, so that pending files that are all empty do not divide by zero.
    total = std::max(total, 1.0);
    double done = 0;

    ReleaseFetch::Options fetch{.remoteBase = settings_.releaseURL, .localBase = staging};
    fetch.stop = stop;
    fetch.mismatchMessage = [](std::string_view path) {
        return "La descarga de " + std::string(path) + " no coincide con list.txt.";
    };
    for (const auto* entry : pending) {
        throwIfStopped(stop);
        // `written` counts within the current file. With pending sizes 300 and 100, 50 bytes into
        // the second report (300 + 50) / 400, or 87.5%.
        fetch.progress = [&](std::int64_t written, std::optional<std::int64_t>) {
            report((done + static_cast<double>(written)) / total * 100);
        };
        ReleaseFetch::fetch(*entry, fetch).moveIntoPlace();
        done += static_cast<double>(entry->size);
    }

    const auto listed = listedPaths(entries);
    for (const auto& path : files(staging)) {
        // A failed removal is ignored here, but the leftover makes the final `isCurrent` fail.
        if (!listed.contains(path)) fs::remove(staging / path, ignored);
    }

    for (const auto& entry : entries) {
        const fs::path destination = ReleaseManifest::destinationForWriting(
            entry.relativePath, staging, ReleaseManifest::MissingParents::fail);
        // Never through a link: the mode is for the listed file itself.
        std::error_code error;
        // Replaces the copied mode instead of adding to it, so a file outside "Contents/MacOS/"
        // loses its execute bits.
        fs::permissions(destination, modeFor(entry.relativePath),
                        fs::perm_options::replace | fs::perm_options::nofollow, error);
        if (error) throw FileError(error, destination);
    }

    // Runs after every change to the files, and 100 is reported only once it passes. It compares
    // paths, sizes and digests, not modes.
    if (!isCurrent(staging, entries)) throw LauncherError("La actualización descargada no es válida.");
    report(100);
}

}  // namespace orvenkast
