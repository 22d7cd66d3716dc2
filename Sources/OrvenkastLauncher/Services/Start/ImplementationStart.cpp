#include "Services/Start/ImplementationStart.hpp"

#include <charconv>
#include <utility>

#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Identity/PcAccessError.hpp"
#include "Logging/LogFile.hpp"
#include "Services/Registry/ImplementationConfig.hpp"

namespace orvenkast {

namespace {

std::string decimal(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

}  // namespace

ImplementationStart::ImplementationStart(Settings settings) : settings_(std::move(settings)) {}

ImplementationStart::Result ImplementationStart::run(const ImplementationKey& key, DatabaseMode mode,
                                                     const Progress& progress, std::stop_token stop) const {
    try {
        return road(key, mode, progress, stop);
    } catch (...) {
        const std::string description = errorDescription(std::current_exception());
        // A stop is the launcher quitting: nothing of this start is told any more.
        if (!stop.stop_requested()) settings_.diagnosticLog->write("StartApp(" + key.name + ") failed: " + description);
        return Failed{description};
    }
}

ImplementationStart::Result ImplementationStart::road(const ImplementationKey& key, DatabaseMode mode,
                                                      const Progress& progress, const std::stop_token& stop) const {
    settings_.javaRuntime->ensure(progress.status, stop);
    throwIfStopped(stop);

    if (mode == DatabaseMode::managedPostgres) {
        if (std::optional<std::string> reason = settings_.awaitManagedServer(stop)) {
            return ManagedServerUnavailable{std::move(*reason)};
        }
        throwIfStopped(stop);
    }

    // The client's files never fail the start.
    syncApplicationFiles(key, progress, stop);
    throwIfStopped(stop);

    const std::optional<std::filesystem::path> jar = settings_.applicationFiles->jar(key);
    if (!jar) return NoApplicationJar{};

    // Built once, before any branch setup, which gets the same variables.
    const ClientRuns::Run run{key, *jar, clientEnvironment(key, mode)};

    bool branchSetup = false;
    bool branchDatabase = false;
    if (mode != DatabaseMode::noDatabase) {
        if (!ImplementationConfig::localDatabase(key)) {
            branchSetup = true;
        } else {
            branchDatabase = mode == DatabaseMode::managedPostgres;
        }
    }

    if (branchSetup) {
        progress.status("Configure la sucursal para este equipo...");
        const ClientRuns::SetupResult setup = settings_.clients->runBranchSetup(run, settings_.branchSetupTimeout, stop);
        throwIfStopped(stop);
        // Only an exit with 42 says the branch was set up; 0 does not.
        if (!setup.status || !setup.status->exitedWith(42)) {
            return SetupNotCompleted{!setup.status, setup.summary};
        }
        branchDatabase = mode == DatabaseMode::managedPostgres;
    }

    if (branchDatabase) {
        if (std::optional<Result> stopped = prepareBranchDatabase(key, progress, stop)) return std::move(*stopped);
        throwIfStopped(stop);
    }

    progress.status("Iniciando " + key.name + "...");
    const ClientRuns::LaunchResult launch = settings_.clients->launch(run, settings_.startupWindow);
    if (launch.isRunning()) return Running{};
    const ClientRuns::LaunchResult::Exited& exited = *launch.exited();
    Exited exit{exited.status.code, exited.summary};
    if (exited.status.exitedWith(42)) return Maintenance{std::move(exit)};
    return exit;
}

Environment ImplementationStart::clientEnvironment(const ImplementationKey& key, DatabaseMode mode) const {
    const std::string javaHome = settings_.javaRuntime->javaHome().string();
    Environment environment;
    environment["JAVA_HOME"] = javaHome;
    const auto path = settings_.environment.find("PATH");
    environment["PATH"] = javaHome + "/bin:" + (path != settings_.environment.end() ? path->second : "/usr/bin:/bin");
    if (mode != DatabaseMode::systemPostgres && mode != DatabaseMode::externalPostgres) return environment;

    ExternalDatabaseProfile profile;
    try {
        profile = ExternalDatabaseProfile::read(key);
    } catch (...) {
        throw LauncherError("La conexión PostgreSQL anterior no es válida: " +
                            errorDescription(std::current_exception()));
    }
    environment["ORVENKAST_DB_MODE"] = "SYSTEM_POSTGRES";
    environment["ORVENKAST_DB_HOST"] = profile.host;
    environment["ORVENKAST_DB_PORT"] = decimal(profile.port);
    environment["ORVENKAST_DB_NAME"] = profile.database;
    environment["ORVENKAST_DB_USER"] = profile.user;
    environment["ORVENKAST_DB_PASSWORD"] = profile.password;
    return environment;
}

std::optional<ImplementationStart::Result> ImplementationStart::prepareBranchDatabase(
    const ImplementationKey& key, const Progress& progress, const std::stop_token& stop) const {
    progress.status("Preparando la base local de la sucursal...");
    if (const std::optional<std::string> reuse = settings_.branchDatabaseReuse->reuseDatabaseIfRequested(key)) {
        settings_.diagnosticLog->write("StartApp(" + key.name + "): " + *reuse);
        progress.status(*reuse);
    }
    throwIfStopped(stop);

    // Both server checks are best effort, but a refusal of this PC ends the
    // start; a failure of the first skips the second.
    std::optional<std::string> serverCheckFailure;
    try {
        settings_.snapshots->restoreOnInstallationChange(key, progress.status, stop);
        settings_.snapshots->applyIfNeeded(key, progress.status, stop);
    } catch (const PcAccessError& refusal) {
        throwIfStopped(stop);
        settings_.diagnosticLog->write("StartApp(" + key.name + "): el servidor exige la credencial de la PC (" +
                                       refusal.code() + ")");
        return PcRefused{refusal.code(), refusal.userDescription()};
    } catch (...) {
        throwIfStopped(stop);
        const std::string description = errorDescription(std::current_exception());
        settings_.diagnosticLog->write("StartApp(" + key.name + "): snapshot omitido, se usa la base local: " +
                                       description);
        progress.status("No se pudo consultar el servidor; se inicia con la base local.");
        serverCheckFailure = description;
    }

    if (!settings_.snapshots->localDatabaseExists(key)) return NoLocalDatabase{serverCheckFailure};
    return std::nullopt;
}

void ImplementationStart::syncApplicationFiles(const ImplementationKey& key, const Progress& progress,
                                               std::stop_token stop) const {
    if (Connectivity::isOffline()) {
        progress.status(std::string(Connectivity::offlineMessage));
        return;
    }
    progress.status("Verificando...");
    std::optional<ApplicationFiles::Outcome> outcome;
    try {
        outcome = settings_.applicationFiles->sync(key, progress.status, stop);
    } catch (...) {
        progress.status("Error de validación: " + errorDescription(std::current_exception()));
        return;
    }
    switch (outcome->kind) {
        case ApplicationFiles::Outcome::Kind::unchanged: progress.status(""); break;
        case ApplicationFiles::Outcome::Kind::updated: progress.transientStatus("Aplicación actualizada."); break;
        case ApplicationFiles::Outcome::Kind::offline: progress.status(std::string(Connectivity::offlineMessage)); break;
        case ApplicationFiles::Outcome::Kind::kept: progress.status(outcome->message); break;
    }
}

}  // namespace orvenkast
