#pragma once
// Keeps an application bundle in step with a release on the download server:
// fetches the release manifest, tells whether a bundle folder holds exactly
// the released files, and builds a complete new copy of a bundle in a
// staging folder. It never touches the installed bundle; replacing it with
// the staged copy is the caller's business.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/URL.hpp"
#include "Platform/Tools.hpp"
#include "Release/ReleaseManifest.hpp"

namespace orvenkast {

class BundleSync {
public:
    struct Settings {
        /// The release folder on the server, ending in "/".
        URL releaseURL;
        /// Its ditto copies the installed bundle ("ditto --noqtn <source>
        /// <target>"): the system's on macOS, our stand-in on Linux, which
        /// merges into the target as ditto does.
        ToolTable tools = ToolTable::builtIn();
        std::chrono::seconds copyTimeout = std::chrono::seconds(300);
    };

    /// Percentage done, 0 to 100. Called from the download's thread and
    /// from the staging thread; must not block.
    using Progress = std::function<void(double percent)>;

    /// The release of `app` ("orvenkast-launcher" for the launcher) below
    /// AppConfig::downloadBaseURL, copied with the tool table's ditto.
    explicit BundleSync(std::string_view app);
    explicit BundleSync(Settings settings);

    /// `downloadBase` + "/<app>/" + "macos/": each appended as a folder, so
    /// the result ends in "/".
    static URL releaseURL(const URL& downloadBase, std::string_view app);
    const URL& releaseURL() const { return settings_.releaseURL; }
    /// The manifest's place: releaseURL + "list.txt".
    URL manifestURL() const;

    /// Fetches and reads the manifest, making up to `attempts` requests of
    /// `timeout` each, one right after the other. At most
    /// ReleaseManifest::maximumTextSize (16 MiB) of it is read: a longer one
    /// is LauncherError "La respuesta de <url> es demasiado grande (más de
    /// 16777216 bytes).", which the next attempt may mend; the body of an
    /// error status is read to 64 KiB. An HTTP status error is
    /// thrown at once; a transport error or a manifest the strict reader
    /// refuses starts the next attempt, and the last attempt's error is
    /// thrown unchanged. Fewer than one attempt: LauncherError
    /// "No se pudo descargar list.txt.", with nothing sent. A stop request
    /// ends it with CancellationError. Blocks; call it off the main thread.
    std::vector<ReleaseFile> fetchManifest(int attempts, std::chrono::seconds timeout,
                                           std::stop_token stop = {}) const;

    /// True when `folder` holds exactly the listed files (the set of
    /// `files(in:)` equals the set of listed paths) and each listed path is
    /// safe and current. Every size is checked before any file is read, so
    /// a bundle with a file of the wrong size is answered without reading;
    /// the files are then read several at once (`whichAreCurrent`).
    /// Never throws; blocks while it reads the files.
    static bool isCurrent(const std::filesystem::path& folder, const std::vector<ReleaseFile>& entries);

    /// Builds in `staging` a copy of `installed` in which every listed file
    /// has its listed size and SHA-1 and no unlisted file is left:
    ///  1. removes `staging` (a failure is ignored);
    ///  2. copies `installed` to it (copy tool, operation
    ///     "Copia del bundle para actualizar"); a non-zero exit gives
    ///     "No se pudo preparar la actualización: <errorSummary>";
    ///  3. fetches each listed file that is missing, different or unsafe,
    ///     one at a time in manifest order (`ReleaseFetch::fetch`): to "." +
    ///     name + ".download" beside it, cut at its listed size ("La
    ///     descarga de <path> superó el tamaño publicado (<n> bytes)."),
    ///     checked for size and SHA-1 ("La descarga de <path> no coincide
    ///     con list.txt.") and renamed into place;
    ///  4. removes the regular files that the manifest does not list (dot
    ///     files, symbolic links and folders stay);
    ///  5. sets every listed file to 0755 below "Contents/MacOS/", else 0644;
    ///  6. checks the result ("La actualización descargada no es válida.")
    ///     and reports 100.
    /// Unsafe paths, and paths that a symbolic link would lead outside the
    /// staging folder, fail with "El manifiesto contiene una ruta fuera de la
    /// carpeta de instalación.". Download, runner and file errors are thrown
    /// unchanged. On failure the staging folder is left as it got (only a
    /// failed file's ".download" is removed); the installed bundle is never
    /// written. A stop request ends it with CancellationError before the
    /// copy, between files, or inside a download (the copy itself runs to
    /// its end or its time limit). Blocks; call it off the main thread.
    void stage(const std::filesystem::path& installed, const std::filesystem::path& staging,
               const std::vector<ReleaseFile>& entries, const Progress& progress = {},
               std::stop_token stop = {}) const;

    /// The relative "/"-separated paths of every regular file below `folder`
    /// whose own name does not begin with "." (files inside dot folders
    /// count; symbolic links and folders do not), in enumeration order.
    /// Unreadable items are passed over; a missing folder has none.
    static std::vector<std::string> files(const std::filesystem::path& folder);

    /// The mode a listed file gets: 0755 below "Contents/MacOS/", else 0644.
    static std::filesystem::perms modeFor(std::string_view relativePath);

private:
    Settings settings_;
};

}  // namespace orvenkast
