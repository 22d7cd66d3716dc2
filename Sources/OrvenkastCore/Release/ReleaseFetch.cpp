#include "Release/ReleaseFetch.hpp"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"

namespace orvenkast {
namespace fs = std::filesystem;

namespace {

// A listed path may end in "/" ("a/b/"): the file it names is "a/b". Such an
// entry never matches a folder's file set, so its consumer refuses it in
// the end.
fs::path withoutTrailingSlashes(const fs::path& destination) {
    std::string text = destination.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

FetchedFile::FetchedFile(fs::path destination, fs::path temporary)
    : destination_(std::move(destination)), temporary_(std::move(temporary)) {}

FetchedFile::~FetchedFile() {
    if (!temporary_.empty()) removeQuietly(temporary_);
}

FetchedFile::FetchedFile(FetchedFile&& other) noexcept
    : destination_(std::move(other.destination_)), temporary_(std::exchange(other.temporary_, fs::path())) {}

FetchedFile& FetchedFile::operator=(FetchedFile&& other) noexcept {
    if (this != &other) {
        if (!temporary_.empty()) removeQuietly(temporary_);
        destination_ = std::move(other.destination_);
        temporary_ = std::exchange(other.temporary_, fs::path());
    }
    return *this;
}

void FetchedFile::moveIntoPlace() {
    moveReplacing(temporary_, destination_);
    temporary_.clear();
}

namespace ReleaseFetch {

fs::path temporaryFor(const fs::path& destination, TemporaryName naming) {
    std::string suffix = ".download";
    if (naming == TemporaryName::uniqueSibling) suffix = "." + text::fromInteger(::getpid()) + "-" + makeUUID() + suffix;
    // A listed name near the file system's limit would fail every run with
    // its temporary name: the name part is cut, on a character border, so
    // that the whole stays within the limit.
    std::string name = destination.filename().string();
    const std::size_t room = temporaryNameLimit - 1 - suffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return destination.parent_path() / ("." + name + suffix);
}

FetchedFile fetch(const ReleaseFile& entry, const Options& options) {
    const auto place = ReleaseManifest::locate(entry.relativePath, options.localBase, options.remoteBase);
    const fs::path destination = withoutTrailingSlashes(ReleaseManifest::destinationForWriting(
        entry.relativePath, options.localBase, ReleaseManifest::MissingParents::create));
    FetchedFile fetched(destination, temporaryFor(destination, options.temporaryName));

    HTTP::DownloadOptions download;
    download.timeout = options.timeout;
    download.resourceTimeout = options.resourceTimeout;
    download.progress = options.progress;
    download.stop = options.stop;
    download.digest = DigestAlgorithm::sha1;
    // A negative listed size (only the lenient reader lets one through) is
    // no size at all: the file is fetched whole and its SHA-1 refuses it.
    if (entry.size >= 0) download.expectedSize = entry.size;
    download.name = entry.relativePath;
    const HTTP::DownloadResult downloaded = HTTP::download(place.remote, fetched.temporary(), download);

    if (downloaded.size != entry.size || downloaded.digest != entry.sha1) {
        const std::string path = text::quotedForMessage(entry.relativePath);
        throw LauncherError(options.mismatchMessage ? options.mismatchMessage(path)
                                                    : "La descarga de " + path + " no coincide con list.txt.");
    }
    return fetched;
}

}  // namespace ReleaseFetch
}  // namespace orvenkast
