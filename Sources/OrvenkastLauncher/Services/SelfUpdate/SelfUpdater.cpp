/*
 * Updates the launcher's own bundle from a published manifest, and can copy the bundle to its
 * installed location and reopen it there. An update fetches the manifest, compares it with the
 * bundle on disk, stages a complete new bundle beside it and then swaps the two; the running
 * process stays the old one until relaunch. Staging and backup are hidden siblings of the bundle,
 * with names that update and cleanUpPreviousVersion share, so the clean-up must not run during an
 * update. Failures of the download, swap or copy are logged and become an outcome or false,
 * leaving the current copy in use.
 */
#include "Services/SelfUpdate/SelfUpdater.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Process/ProcessRunner.hpp"
#include "Release/BundleSync.hpp"
#include "Services/SelfUpdate/Workspace.hpp"

namespace orvenkast {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view releaseApp = "orvenkast-launcher";
constexpr int manifestAttempts = 3;
constexpr auto manifestTimeout = 10s;
constexpr auto relocationCopyLimit = 300s;

// The path with symbolic links resolved as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    // When links cannot be resolved, the path is only made absolute and tidied as text.
    return error ? fs::absolute(path, error).lexically_normal() : result;
}

// Does not follow links, so a dangling symbolic link counts as an item. A path that cannot be
// examined for another reason than being missing counts too.
bool itemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

std::error_code renamePath(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return error;
}

// ORVENKAST_HOME and ORVENKAST_DOWNLOAD_BASE_URL for the new instance, the
// home made absolute: the new instance starts in another working folder.
Environment developmentEnvironmentForRelaunch() {
    Environment environment = AppConfig::developmentEnvironment();
    // An unset or empty home is passed on as it is.
    if (auto home = environment.find("ORVENKAST_HOME"); home != environment.end() && !home->second.empty()) {
        home->second = Paths::home().string();
    }
    return environment;
}

}  // namespace

SelfUpdater::Settings SelfUpdater::Settings::builtIn() {
    const std::string executableName(AppConfig::appExecutableName);
    return Settings{
        .runningBundle = bundle::mainBundlePath(),
        .bundleName = std::string(AppConfig::appBundleName),
        .executableName = executableName,
        .releaseURL = BundleSync::releaseURL(AppConfig::downloadBaseURL(), releaseApp),
        .userApplications = Paths::userApplications(),
        .installedApp = Paths::installedApp(),
        .tools = ToolTable::builtIn(),
        .log = &LogFile::selfUpdate(),
        .relaunchEnvironment = developmentEnvironmentForRelaunch(),
        .open =
            [executableName](const fs::path& bundle, const std::vector<std::string>& arguments,
                             const Environment& overlay) {
                // The name is captured by value because this function object outlives builtIn.
                Workspace::openApplication(bundle, arguments, overlay, executableName);
            },
        .exchange = Workspace::exchange,
        .rename = renamePath,
        .terminate =
            [] {
                // std::exit does not return, so the logs are flushed before it.
                LogFile::flushShared();
                std::exit(0);
            },
    };
}

SelfUpdater::SelfUpdater(Settings settings) : settings_(std::move(settings)) {}

SelfUpdater& SelfUpdater::shared() {
    // Never deleted, so the static destructors that std::exit runs cannot take it from a thread
    // that still uses it.
    static SelfUpdater* instance = new SelfUpdater(Settings::builtIn());
    return *instance;
}

void SelfUpdater::logLine(const std::string& line) const {
    (settings_.log ? *settings_.log : LogFile::selfUpdate()).write(line);
}

fs::path SelfUpdater::stagingFolder(const fs::path& bundleFolder) const {
    // The same parent folder keeps the later renames on one volume. The name follows bundleName,
    // not the folder's own: with bundleName "N", a bundle at /A/B.app is staged at /A/.N.new.
    return bundleFolder.parent_path() / ("." + settings_.bundleName + ".new");
}

fs::path SelfUpdater::backupFolder(const fs::path& bundleFolder) const {
    return bundleFolder.parent_path() / ("." + settings_.bundleName + ".old");
}

std::string SelfUpdater::bundleVersion(const fs::path& bundle) {
    if (const auto info = bundle::readInfoStrings(bundle / "Contents" / "Info.plist")) {
        if (const auto found = info->find("CFBundleShortVersionString"); found != info->end()) return found->second;
    }
    // The version is only text for the log and the outcome; whether an update is needed is decided
    // from the manifest entries, so a missing version blocks nothing.
    return "?";
}

void SelfUpdater::cleanUpPreviousVersion() const {
    if (!settings_.runningBundle) return;
    const fs::path bundleFolder = resolved(*settings_.runningBundle);
    // After a swap the old bundle lies at the backup path. The staging path can hold a tree from
    // an interrupted update.
    removeQuietly(backupFolder(bundleFolder));
    removeQuietly(stagingFolder(bundleFolder));
}

SelfUpdater::Outcome SelfUpdater::update(const StatusCallback& reportStatus, std::stop_token stop) const {
    // An empty callback is replaced by one that does nothing, so the steps below call it without a
    // check.
    const StatusCallback status = reportStatus ? reportStatus : [](std::string) {};
    if (!settings_.runningBundle) return Outcome::notInBundle();
    if (Connectivity::isOffline()) return Outcome::offline();

    const fs::path bundleFolder = resolved(*settings_.runningBundle);
    const fs::path staging = stagingFolder(bundleFolder);
    const fs::path backup = backupFolder(bundleFolder);
    const BundleSync sync(BundleSync::Settings{settings_.releaseURL, settings_.tools});
    try {
        const std::vector<ReleaseFile> entries = sync.fetchManifest(manifestAttempts, manifestTimeout, stop);
        // A manifest that does not list the executable is refused before anything is compared or
        // staged, so it can never lead to a swap.
        const std::string executableEntry = "Contents/MacOS/" + settings_.executableName;
        bool listsExecutable = false;
        for (const auto& entry : entries) listsExecutable = listsExecutable || entry.relativePath == executableEntry;
        if (!listsExecutable) throw LauncherError("El manifiesto publicado no contiene el ejecutable de Orvenkast.");

        if (BundleSync::isCurrent(bundleFolder, entries)) return Outcome::upToDate();

        status("Descargando actualización de Orvenkast...");
        sync.stage(bundleFolder, staging, entries,
                   [&status](double percent) {
                       // Rounded down, so 99.9 shows as 99% and 100% appears only once it is
                       // reached.
                       status("Descargando actualización de Orvenkast... " +
                              text::fromInteger(static_cast<long long>(std::floor(percent))) + "%");
                   },
                   stop);
        // Read before the swap, after which the staging path no longer holds the new bundle.
        const std::string version = bundleVersion(staging);
        swap(bundleFolder, staging, backup);
        logLine("Actualizado a la versión " + version + ".");
        return Outcome::updated(version);
    } catch (const HTTPStatusError& error) {
        logLine("list.txt: " + error.userDescription());
        return Outcome::warning("No se pudo verificar si hay una versión nueva de Orvenkast (HTTP " +
                                text::fromInteger(error.statusCode()) + "); se usa la instalada.");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // When swap throws, the new bundle is still at the staging path, so this drops the
        // download and not the installed launcher.
        removeQuietly(staging);
        // A lost connection is recorded and reported as offline, without a warning or a log line.
        if (HTTP::isConnectivityError(error)) {
            Connectivity::markOffline();
            return Outcome::offline();
        }
        logLine("Actualización fallida: " + errorDescription(error));
        return Outcome::warning("No se pudo actualizar Orvenkast (" + errorDescription(error) +
                                "); se usa la versión instalada.");
    }
}

void SelfUpdater::swap(const fs::path& bundleFolder, const fs::path& staging, const fs::path& backup) const {
    // A folder cannot be renamed onto one that is not empty, so an older backup has to go first.
    removeQuietly(backup);
    // One atomic exchange: the bundle's path never lacks a launcher. The old
    // bundle, now at the staging path, then takes the backup's name; should
    // that rename fail, the next start's clean-up removes it as staging.
    const std::error_code exchanged = settings_.exchange(staging, bundleFolder);
    if (!exchanged) {
        settings_.rename(staging, backup);
        return;
    }
    // Only a volume without atomic exchange goes on to the two renames below; any other error ends
    // the swap here.
    if (exchanged != std::errc::not_supported) throw FileError(exchanged, bundleFolder);

    if (const auto error = settings_.rename(bundleFolder, backup)) throw FileError(error, bundleFolder);
    if (const auto error = settings_.rename(staging, bundleFolder)) {
        // Puts the old bundle back under its name; the error thrown is that of the rename that
        // failed before.
        settings_.rename(backup, bundleFolder);
        throw FileError(error, bundleFolder);
    }
}

// False tells the caller to go on in the present copy. True follows a relaunch, and is reached
// only when terminate is empty or returns.
bool SelfUpdater::moveToInstalledLocationIfNeeded() const {
    if (!settings_.runningBundle) return false;
    const fs::path running = resolved(*settings_.runningBundle);
    // Both sides are resolved, so a launcher started through a symbolic link to the installed
    // bundle is not moved again.
    if (running == resolved(settings_.installedApp)) return false;

    const fs::path installed = settings_.installedApp;
    try {
        std::error_code error;
        fs::create_directories(settings_.userApplications, error);
        if (error) throw FileError(error, settings_.userApplications);
        // An item already there is neither compared nor overwritten, just opened.
        if (!itemExists(installed)) {
            // Copied beside its final name and renamed once complete.
            const fs::path partial = installed.parent_path() / ("." + installed.filename().string() + ".install");
            // ditto merges into an existing folder, so the remains of an interrupted copy would
            // end up in the new one.
            removeQuietly(partial);
            ProcessOptions options;
            options.timeout = relocationCopyLimit;
            options.operation = "Instalación en Aplicaciones";
            try {
                const ProcessResult result = ProcessRunner::runBlocking(
                    settings_.tools.ditto, {"--noqtn", running.string(), partial.string()}, options);
                if (result.exitCode != 0) throw LauncherError(result.errorSummary());
                fs::rename(partial, installed, error);
                if (error) throw FileError(error, installed);
            } catch (...) {
                // Removes the partial copy, then lets the outer handler log the failure and return
                // false.
                removeQuietly(partial);
                throw;
            }
            logLine("Instalado en " + installed.string() + " desde " + running.string() + ".");
        }
    } catch (...) {
        logLine("No se pudo instalar en " + installed.string() + ": " + errorDescription(std::current_exception()) +
                ". Se usa la copia actual.");
        return false;
    }
    relaunch(installed);
    return true;
}

void SelfUpdater::relaunch(const fs::path& bundle) const {
    fs::path target = bundle;
    // Falls back to the running bundle when the requested one is not there.
    if (settings_.runningBundle && !itemExists(bundle)) target = resolved(*settings_.runningBundle);
    try {
        settings_.open(target, {"--after-update"}, settings_.relaunchEnvironment);
    } catch (...) {
        logLine("No se pudo reabrir Orvenkast: " + errorDescription(std::current_exception()));
    }
    if (settings_.terminate) settings_.terminate();
}

}  // namespace orvenkast
