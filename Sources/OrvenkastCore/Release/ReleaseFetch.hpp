#pragma once
// The fetch of one listed file, shared by every manifest consumer: the
// launcher's bundle staging, which moves each file into place at once, and
// the ERP client's files, which verify every file first and move them all
// at the end. The step finds the file's two places after the path rule,
// downloads it into a hidden file beside its destination (SHA-1 taken while
// the bytes stream in, the transfer cut at the listed size) and verifies
// it; what happens to the verified file is the caller's choice.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Foundation/URL.hpp"
#include "Net/HTTP.hpp"
#include "Release/ReleaseManifest.hpp"

namespace orvenkast {

/// A listed file downloaded and verified into its hidden temporary file,
/// waiting to be moved into place. It owns that file: when it goes away the
/// temporary file is removed unless `moveIntoPlace` moved it (a failure to
/// remove is ignored). Movable, not copyable; one thread at a time.
class FetchedFile {
public:
    FetchedFile(std::filesystem::path destination, std::filesystem::path temporary);
    ~FetchedFile();
    FetchedFile(FetchedFile&& other) noexcept;
    FetchedFile& operator=(FetchedFile&& other) noexcept;
    FetchedFile(const FetchedFile&) = delete;
    FetchedFile& operator=(const FetchedFile&) = delete;

    /// Where the file belongs (below the local folder, checked against links).
    const std::filesystem::path& destination() const { return destination_; }
    /// The verified file, beside the destination.
    const std::filesystem::path& temporary() const { return temporary_; }

    /// Renames the temporary file over the destination with one rename(2)
    /// (`moveReplacing`): readers see the old file or the new one. Throws its
    /// LauncherError "No se pudo reemplazar <name>: <system text>"; the
    /// temporary file then goes when this goes away. Blocks on the disk.
    void moveIntoPlace();

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
};

namespace ReleaseFetch {

using namespace std::chrono_literals;

/// How the hidden temporary file beside a destination is named.
enum class TemporaryName {
    /// "." + name + ".download": for a folder that only one run writes (a
    /// staging folder, removed at the start of each run).
    sibling,
    /// "." + name + "." + process id + "-" + fresh upper-case UUID +
    /// ".download": for a folder that two runs, in one process or two, may
    /// write at once.
    uniqueSibling,
};

struct Options {
    /// The release folder on the server, ending in "/".
    URL remoteBase;
    /// The local folder the listed paths lie below.
    std::filesystem::path localBase;
    TemporaryName temporaryName = TemporaryName::sibling;
    /// The text of the LauncherError for a file that does not match its
    /// entry, given the entry's path already quoted as server text. Empty:
    /// "La descarga de <path> no coincide con list.txt." (the bundle's).
    std::function<std::string(std::string_view quotedPath)> mismatchMessage = {};
    std::chrono::milliseconds timeout = 30s;             ///< idle limit of the download
    std::chrono::milliseconds resourceTimeout = 14400s;  ///< the whole download
    /// Bytes of this file written so far, from the downloading thread.
    HTTP::ProgressCallback progress = {};
    std::stop_token stop = {};
};

/// What a `uniqueSibling` fetch killed half-way leaves beside a destination,
/// as `AbandonedFiles` namings: a download at its temporary name (verified,
/// waiting to be moved), and the partial file of the download under way
/// (`HTTP::partialNaming` of that temporary name, so it begins with "..").
inline constexpr std::array<std::string_view, 2> uniqueSiblingNamings{".{name}.{pid}-{UUID}.download",
                                                                      "..{name}.{pid}.download-{random}"};

/// The longest file name the systems we run on take (NAME_MAX), in bytes.
inline constexpr std::size_t temporaryNameLimit = 255;

/// The hidden temporary file of `destination` under that naming rule. When
/// the whole name would pass `temporaryNameLimit` bytes, the destination's
/// name in it is cut on a UTF-8 character border so that it fits.
std::filesystem::path temporaryFor(const std::filesystem::path& destination, TemporaryName naming);

/// Fetches one listed file:
///  1. both places after the path rule (`ReleaseManifest::locate`), then
///     the destination through `destinationForWriting`, creating missing
///     folders: an unsafe path, or one that a symbolic link would lead out
///     of `localBase`, throws "El manifiesto contiene una ruta fuera de la
///     carpeta de instalación."; a folder that cannot be made, FileError;
///  2. downloads the remote file to the temporary name (`HTTP::download`,
///     no bearer) with its SHA-1 taken while the bytes stream in and the
///     transfer cut at the listed size (a negative size, which only the
///     lenient reader passes on, sets no cut; the check below refuses it): a longer
///     body throws "La descarga de <path> superó el tamaño publicado (<n>
///     bytes)."; the download's other errors are thrown unchanged
///     (URLError, HTTPStatusError, LauncherError, FileError,
///     CancellationError);
///  3. verifies size and SHA-1 against the entry: a mismatch throws
///     LauncherError `mismatchMessage(path)`.
/// On every failure the temporary file is gone and the destination is as it
/// was. Returns the verified file, still at its temporary name. Blocks on
/// the network and the disk; any thread.
FetchedFile fetch(const ReleaseFile& entry, const Options& options);

}  // namespace ReleaseFetch
}  // namespace orvenkast
