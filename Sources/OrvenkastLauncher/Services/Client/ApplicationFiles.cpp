#include "Services/Client/ApplicationFiles.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "Config/Paths.hpp"
#include "Erp/ErpAddress.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Process/AbandonedFiles.hpp"
#include "Release/ReleaseFetch.hpp"
#include "Release/ReleaseManifest.hpp"

namespace orvenkast {
namespace fs = std::filesystem;

namespace {

std::system_error lastSystemError() { return std::system_error(errno, std::generic_category()); }

// The folder's lock, held from the manifest's fetch to the last rename.
// flock(2) belongs to the open file description, so a second sync in this
// process conflicts with the first just as another launcher does.
class FolderLock {
public:
    FolderLock(const fs::path& file, const Clock& clock, std::chrono::milliseconds retryInterval,
               const std::stop_token& stop) {
        fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd_) throw FileError(lastSystemError().code(), file);
        // Polled rather than a blocking flock, so a stop request ends the wait.
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) throw FileError(lastSystemError().code(), file);
            clock.sleep(retryInterval, stop);
        }
    }
    // Closing the descriptor releases the lock.

private:
    UniqueFd fd_;
};

// The mode a file normally gets, set on the file itself (a link put in its
// place would not be followed: O_NOFOLLOW refuses it).
void makeReadableByAll(const fs::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd || ::fchmod(fd.get(), 0644) != 0) throw FileError(lastSystemError().code(), file);
}

enum class FailureKind { connectivity, status, other };

FailureKind classify(const std::exception_ptr& error) {
    if (HTTP::isConnectivityError(error)) return FailureKind::connectivity;
    return visitHeldException(
        error,
        [](const std::exception& e) {
            return dynamic_cast<const HTTPStatusError*>(&e) ? FailureKind::status : FailureKind::other;
        },
        FailureKind::other, FailureKind::other);
}

}  // namespace

ApplicationFiles::Settings ApplicationFiles::Settings::builtIn() {
    Settings settings;
    settings.baseURL = [](std::string_view environment, std::string_view name) {
        return ErpAddress::shared().baseURL(environment, name);
    };
    settings.erpFolder = [](std::string_view environment) { return Paths::erpFolder(environment); };
    settings.clock = Clock::system();
    return settings;
}

ApplicationFiles::ApplicationFiles(Settings settings) : settings_(std::move(settings)) {
    if (!settings_.clock) settings_.clock = Clock::system();
}

ApplicationFiles& ApplicationFiles::shared() {
    static ApplicationFiles instance(Settings::builtIn());
    return instance;
}

std::optional<fs::path> ApplicationFiles::jar(const ImplementationKey& implementation) const {
    const fs::path folder = settings_.erpFolder(implementation.environment);
    for (const fs::path& candidate : {folder / "target" / "orvenkast-erp-client.jar", folder / "orvenkast-erp-client.jar"}) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
    return std::nullopt;
}

bool ApplicationFiles::hasRunnableApplication(const ImplementationKey& implementation) const {
    return jar(implementation).has_value();
}

fs::path ApplicationFiles::lockFile(const fs::path& erpFolder) {
    std::string text = erpFolder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const fs::path folder(text);
    return folder.parent_path() / (folder.filename().string() + ".lock");
}

ApplicationFiles::Outcome ApplicationFiles::sync(const ImplementationKey& implementation, const StatusCallback& status,
                                                 std::stop_token stop) const {
    if (Connectivity::isOffline()) return Outcome::offline();
    if (stop.stop_requested()) throw CancellationError();

    const URL downloads = settings_.baseURL(implementation.environment, implementation.name)
                              .appendingPathComponent("downloads")
                              .appendingPathComponent("erp")
                              .appendingPathComponent("");
    const fs::path folder = settings_.erpFolder(implementation.environment);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw FileError(error, folder);

    const FolderLock lock(lockFile(folder), *settings_.clock, settings_.lockRetryInterval, stop);
    // A sync killed half-way never removed its downloads. No other sync of
    // this folder runs now, and a file of a process that lives is kept.
    for (const fs::path& removed : AbandonedFiles::removeEnded(folder, ReleaseFetch::uniqueSiblingNamings,
                                                               AbandonedFiles::Depth::wholeTree)) {
        diag("Se eliminó la descarga abandonada " + text::quotedForMessage(removed.string()) + ".");
    }
    // Another sync may have found the network gone while this one waited.
    if (Connectivity::isOffline()) return Outcome::offline();

    std::string manifest;
    try {
        manifest = HTTP::string(downloads.appendingPathComponent("list.txt"), settings_.manifestTimeout, stop,
                                ReleaseManifest::maximumTextSize);
    } catch (const HTTPStatusError& failure) {
        diag("Error HTTP al descargar list.txt: " + text::fromInteger(failure.statusCode()));
        return Outcome::kept(std::string(manifestKeptMessage));
    } catch (...) {
        if (stop.stop_requested()) throw CancellationError();
        if (!HTTP::isConnectivityError(std::current_exception())) throw;
        Connectivity::markOffline();
        return Outcome::offline();
    }

    const ReleaseFetch::Options fetchOptions{
        .remoteBase = downloads,
        .localBase = folder,
        .temporaryName = ReleaseFetch::TemporaryName::uniqueSibling,
        .mismatchMessage =
            [](std::string_view quotedPath) {
                return "El archivo descargado no coincide con su SHA-1: " + std::string(quotedPath);
            },
        .timeout = settings_.fileTimeout,
        .resourceTimeout = settings_.fileTransferTimeout,
        .stop = stop,
    };

    // The entries before the first refused line are handled, then the sync
    // fails there. They are all compared before the first download, several
    // files at once: no destination changes before the renames, so a
    // comparison gives what it would give just before its own download.
    std::vector<ReleaseFile> entries;
    std::optional<std::string> refusal;
    for (ManifestLine& line : ReleaseManifest::parse(manifest, ReleaseManifest::lenient)) {
        if (const auto* refused = std::get_if<ManifestLineError>(&line)) {
            refusal = refused->message;
            break;
        }
        entries.push_back(std::get<ReleaseFile>(std::move(line)));
    }
    const std::vector<bool> current = ReleaseManifest::whichAreCurrent(folder, entries);

    // Each verified download owns its temporary file until it is moved: a
    // way out before the renames removes every one of them.
    std::vector<FetchedFile> pending;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (current[index]) continue;
        const ReleaseFile& entry = entries[index];
        if (stop.stop_requested()) throw CancellationError();

        if (status) status("Actualizando: " + text::quotedForMessage(entry.relativePath) + "...");
        try {
            pending.push_back(ReleaseFetch::fetch(entry, fetchOptions));
        } catch (...) {
            // A stop ends the transfer with a transport error; it is a stop.
            if (stop.stop_requested()) throw CancellationError();
            switch (classify(std::current_exception())) {
            case FailureKind::connectivity: Connectivity::markOffline(); return Outcome::offline();
            case FailureKind::status: return Outcome::kept(std::string(fileKeptMessage));
            case FailureKind::other: break;
            }
            throw;
        }
        makeReadableByAll(pending.back().temporary());
    }
    if (refusal) throw LauncherError(*refusal);

    for (FetchedFile& fetched : pending) fetched.moveIntoPlace();
    return pending.empty() ? Outcome::unchanged() : Outcome::updated();
}

}  // namespace orvenkast
