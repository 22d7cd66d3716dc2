#pragma once
// Keeps the launcher itself current and in its place:
// - relocation, first thing after launch: a launcher run as a bundle from
//   anywhere but the user's Applications folder opens the copy there
//   (copying itself there first when there is none) and this instance ends;
// - update, at every start: what the previous update left is removed, the
//   launcher's release manifest is fetched, and when the running bundle
//   differs from the release a new bundle is built beside it and the two
//   are exchanged. The running process keeps its old code; the new version
//   runs from the next opening of the bundle;
// - relaunch: open a new instance of a bundle and end this one.
// The state lives on disk only: the bundle and its two hidden siblings,
// ".<bundle name>.new" (staging) and ".<bundle name>.old" (backup).

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include "Config/Environment.hpp"
#include "Foundation/URL.hpp"
#include "Platform/Tools.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

class LogFile;

/// The launcher's own update and relocation as the start-up, the shell and
/// the update alert use them. `SelfUpdater` is the one the launcher uses; a
/// test gives its own to choose the update's outcome, to count the calls
/// the start-up's order rests on and to see a relaunch without opening a
/// new instance of the program.
class LauncherUpdate {
public:
    /// What `update` ended with.
    struct Outcome {
        enum class Kind {
            updated,      ///< the new bundle is in place (value: its version); the old one is the backup
            warning,      ///< checking or applying failed (value: Spanish message); the installed bundle stays
            upToDate,     ///< the running bundle holds exactly the released files
            offline,      ///< the process is offline (it was, or became so during the update)
            notInBundle,  ///< the launcher does not run from an application bundle
        };
        Kind kind = Kind::upToDate;
        std::string value;

        static Outcome updated(std::string version) { return {Kind::updated, std::move(version)}; }
        static Outcome warning(std::string message) { return {Kind::warning, std::move(message)}; }
        static Outcome upToDate() { return {Kind::upToDate, {}}; }
        static Outcome offline() { return {Kind::offline, {}}; }
        static Outcome notInBundle() { return {Kind::notInBundle, {}}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    virtual ~LauncherUpdate() = default;
    /// Removes what the previous update left. Never throws.
    virtual void cleanUpPreviousVersion() const = 0;
    /// Checks the release and installs it. Blocks on the network and the
    /// bundle's files; never throws.
    virtual Outcome update(const StatusCallback& status, std::stop_token stop = {}) const = 0;
    /// True when another copy opens and this instance is asked to end.
    /// Blocks on the copy.
    virtual bool moveToInstalledLocationIfNeeded() const = 0;
    /// Opens a new instance of `bundle` and asks this one to end.
    virtual void relaunch(const std::filesystem::path& bundle) const = 0;
};

class SelfUpdater final : public LauncherUpdate {
public:
    struct Settings {
        /// The running bundle (symbolic links not yet resolved); no value
        /// when the launcher does not run from a ".app" folder.
        std::optional<std::filesystem::path> runningBundle;
        /// Names the two siblings, whatever the running bundle is called.
        std::string bundleName;
        /// The entry every usable release lists: "Contents/MacOS/<name>".
        std::string executableName;
        /// The launcher's release folder on the download server.
        URL releaseURL;
        /// The user's Applications folder and the bundle's place in it.
        std::filesystem::path userApplications;
        std::filesystem::path installedApp;
        /// ditto (the relocation's and the staging's copy).
        ToolTable tools;
        /// Every line of the self-update goes here (the update log).
        LogFile* log = nullptr;
        /// Laid over the new instance's environment: ORVENKAST_HOME (made
        /// absolute) and ORVENKAST_DOWNLOAD_BASE_URL when they are set.
        Environment relaunchEnvironment;
        /// Starts a new instance of a bundle with these arguments and
        /// environment overlay; throws when it cannot.
        std::function<void(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                           const Environment& overlay)>
            open;
        /// Exchanges two folders atomically (std::errc::not_supported when
        /// the system cannot) and renames one path to another; the swap's
        /// file-system steps, replaceable so that tests can make one fail.
        std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> exchange;
        std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
        /// Asks the application to end after a relaunch. The built-in one
        /// flushes the logs and ends the process with 0; a windowed launcher
        /// replaces it with an orderly quit of its event loop.
        std::function<void()> terminate;

        /// The main bundle, the built-in names, the release folder
        /// "orvenkast-launcher/macos/" below the download base, the data
        /// folder's Applications folder, the built-in tools, the update log,
        /// the development environment and the platform's open, exchange,
        /// rename and exit.
        static Settings builtIn();
    };

    explicit SelfUpdater(Settings settings);

    /// The single instance over the built-in settings, made at first use.
    static SelfUpdater& shared();

    /// Removes the backup, then the staging folder, beside the running
    /// bundle; ignores every failure, a missing folder included.
    void cleanUpPreviousVersion() const override;

    /// Checks the release and, when the running bundle differs from it,
    /// stages the new bundle ("Descargando actualización de Orvenkast...",
    /// then "… <n>%" lines) and exchanges it with the running one. A bundle
    /// that is current reports nothing. Never throws: failures become
    /// outcomes, and their lines ("list.txt: …", "Actualización fallida: …")
    /// go to the update log. Writing a warning's message to the update log
    /// is the caller's, which never shows it in the window.
    ///
    /// Blocks on the network, the copy tool and the digest of every file of
    /// the bundle (tens of MB): call it off the main thread. `status` is
    /// called on the calling thread and on the download's thread.
    ///
    /// At every moment a launcher lies at the bundle's path: the new bundle
    /// is exchanged with it in one step and the old one then renamed to the
    /// backup; where no exchange exists, the old one is renamed to the
    /// backup and the new one into place, and a failure of the second
    /// rename moves the old one back.
    Outcome update(const StatusCallback& status, std::stop_token stop = {}) const override;

    /// When the launcher runs as a bundle from anywhere but the user's
    /// Applications folder (paths compared with symbolic links resolved):
    /// opens the copy there, copying the running bundle there first when
    /// none exists, and answers true: this instance is about to end. False
    /// when this instance goes on: not in a bundle, already in place, or
    /// the copy failed ("No se pudo instalar en …" in the update log).
    /// The copy goes to a hidden sibling first and is renamed into place
    /// once complete, so a failed copy never leaves a half bundle that a
    /// later start would open. Blocks for up to 300 s on the copy; runs
    /// before any window exists.
    bool moveToInstalledLocationIfNeeded() const override;

    /// Opens a new instance of `bundle` (the running bundle when no item is
    /// there) with the single argument "--after-update" and the development
    /// environment, then ends this one through `terminate`, also when the
    /// open failed ("No se pudo reabrir Orvenkast: …" in the update log).
    void relaunch(const std::filesystem::path& bundle) const override;

    /// The two siblings of a bundle folder.
    std::filesystem::path stagingFolder(const std::filesystem::path& bundleFolder) const;
    std::filesystem::path backupFolder(const std::filesystem::path& bundleFolder) const;

    /// CFBundleShortVersionString of the bundle's Contents/Info.plist, or "?".
    static std::string bundleVersion(const std::filesystem::path& bundle);

private:
    void swap(const std::filesystem::path& bundleFolder, const std::filesystem::path& staging,
              const std::filesystem::path& backup) const;
    void logLine(const std::string& line) const;

    Settings settings_;
};

}  // namespace orvenkast
