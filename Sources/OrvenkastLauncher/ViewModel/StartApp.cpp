// The start of an implementation: from the double-click to a running ERP
// client, with the branch setup, the branch database and the maintenance
// retries.

#include <charconv>

#include "Foundation/Errors.hpp"
#include "Foundation/UUID.hpp"
#include "Identity/PcAccessError.hpp"
#include "Logging/LogFile.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "ViewModel/LauncherViewModel.hpp"

namespace orvenkast {

using mainthread::onWorker;
using mainthread::Task;

namespace {

std::string decimal(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

const PcAccessError* asPcAccessError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PcAccessError& refusal) {
        // The exception object lives as long as `error` holds it.
        return &refusal;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void LauncherViewModel::failStart(const std::string& iname, const std::exception_ptr& error) {
    const std::string description = errorDescription(error);
    settings_.diagnosticLog->write("StartApp(" + iname + ") failed: " + description);
    setStatusText("Error: " + description);
}

Task<LauncherViewModel::StartOutcome> LauncherViewModel::startApp(ImplementationPtr implementation,
                                                                  int maintenanceAttempts) {
    // What to start, and whether it may start now.
    const bool given = implementation != nullptr;
    if (!given) implementation = selectedImplementation();
    if (!implementation) {
        setStatusText("Seleccione una implementación");
        co_return StartOutcome::ended;
    }
    if (isBusy() || !implementation->isReady() || implementation->isStartBlocked()) {
        if (!given && !selectedImplementation()) {
            setStatusText("Seleccione una implementación");
        } else {
            setStatusText("La implementación todavía se está verificando.");
        }
        co_return StartOutcome::ended;
    }

    // Busy until every stop but the quit.
    BusyHold hold = holdBusy();
    setStatusText("Verificando dependencias...");
    const std::string iname = implementation->iname();
    const StatusCallback sink = statusSink();
    std::exception_ptr failure;

    // The Java runtime.
    const auto java = settings_.javaRuntime;
    try {
        auto ensureJava = onWorker(this, [java, sink](std::stop_token stop) { java->ensure(sink, stop); });
        co_await ensureJava;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failStart(iname, failure);
        co_return StartOutcome::ended;
    }

    // The managed server.
    if (implementation->databaseMode() == DatabaseMode::managedPostgres) {
        auto server = ensureManagedPostgresForLaunch();
        const bool answers = co_await server;
        if (!answers) {
            setStatusText("No se pudo iniciar PostgreSQL: " + managedPostgresError_.value_or("no responde"));
            co_return StartOutcome::ended;
        }
    }

    // The client's files (never fails the start).
    auto validation = validateApplication(implementation);
    co_await validation;

    // The jar.
    const ImplementationKey key = implementation->key();
    const std::optional<std::filesystem::path> jar = settings_.applicationFiles->jar(key);
    if (!jar) {
        setStatusText("No se encontró el archivo de la aplicación.");
        co_return StartOutcome::ended;
    }

    // The client's environment, built once, before any branch setup.
    const DatabaseMode mode = implementation->databaseMode();
    const std::string javaHome = settings_.javaRuntime->javaHome().string();
    Environment environment;
    environment["JAVA_HOME"] = javaHome;
    const auto path = settings_.environment.find("PATH");
    environment["PATH"] = javaHome + "/bin:" + (path != settings_.environment.end() ? path->second : "/usr/bin:/bin");
    if (mode == DatabaseMode::systemPostgres || mode == DatabaseMode::externalPostgres) {
        std::optional<ExternalDatabaseProfile> profile;
        try {
            profile = ExternalDatabaseProfile::read(key);
        } catch (...) {
            failure = std::make_exception_ptr(LauncherError("La conexión PostgreSQL anterior no es válida: " +
                                                            errorDescription(std::current_exception())));
        }
        if (failure) {
            failStart(iname, failure);
            co_return StartOutcome::ended;
        }
        environment["ORVENKAST_DB_MODE"] = "SYSTEM_POSTGRES";
        environment["ORVENKAST_DB_HOST"] = profile->host;
        environment["ORVENKAST_DB_PORT"] = decimal(profile->port);
        environment["ORVENKAST_DB_NAME"] = profile->database;
        environment["ORVENKAST_DB_USER"] = profile->user;
        environment["ORVENKAST_DB_PASSWORD"] = profile->password;
    }

    // The client, and whether the branch setup or the branch database comes next.
    const auto clients = settings_.clients;
    const std::filesystem::path client = *jar;
    bool branchSetup = false;
    bool branchDatabase = false;
    if (mode != DatabaseMode::noDatabase) {
        if (!ImplementationConfig::localDatabase(key)) {
            branchSetup = true;
        } else {
            branchDatabase = mode == DatabaseMode::managedPostgres;
        }
    }

    // The branch setup: accepted only on an exit with 42.
    if (branchSetup) {
        setStatusText("Configure la sucursal para este equipo...");
        const auto timeout = settings_.timing.branchSetupTimeout;
        JavaClient::SetupResult setup;
        try {
            auto run = onWorker(this, [clients, key, client, environment, timeout](std::stop_token stop) {
                return clients->runBranchSetup(key, client, environment, timeout, stop);
            });
            setup = co_await run;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            failStart(iname, failure);
            co_return StartOutcome::ended;
        }
        if (!setup.status || !setup.status->exitedWith(42)) {
            if (!setup.status) {
                setStatusText("No se completó la configuración de sucursal: tiempo agotado.");
            } else if (!setup.summary.empty()) {
                setStatusText("No se completó la configuración de sucursal: " + setup.summary);
            } else {
                setStatusText("No se completó la configuración de sucursal.");
            }
            co_return StartOutcome::ended;
        }
        branchDatabase = mode == DatabaseMode::managedPostgres;
    }

    // The branch database.
    if (branchDatabase) {
        setStatusText("Preparando la base local de la sucursal...");
        const auto branchChange = settings_.branchChange;
        auto reuseStep = onWorker(this, [branchChange, key] { return branchChange->reuseDatabaseIfRequested(key); });
        const std::optional<std::string> reuse = co_await reuseStep;
        if (reuse) {
            settings_.diagnosticLog->write("StartApp(" + iname + "): " + *reuse);
            setStatusText(*reuse);
        }

        const auto snapshots = settings_.snapshots;
        std::exception_ptr checkFailure;
        try {
            auto installation = onWorker(this, [snapshots, key, sink](std::stop_token stop) {
                return snapshots->restoreOnInstallationChange(key, sink, stop);
            });
            co_await installation;
            auto need = onWorker(this, [snapshots, key, sink](std::stop_token stop) {
                return snapshots->applyIfNeeded(key, sink, stop);
            });
            co_await need;
        } catch (...) {
            checkFailure = std::current_exception();
        }
        std::optional<std::string> serverCheckFailure;
        if (checkFailure) {
            if (const PcAccessError* refusal = asPcAccessError(checkFailure)) {
                settings_.diagnosticLog->write("StartApp(" + iname + "): el servidor exige la credencial de la PC (" +
                                               refusal->code() + ")");
                setStatusText(refusal->userDescription());
                setPcApproval(PcApproval{makeUUID(), implementation, refusal->code() == "PC_REVOKED"});
                co_return StartOutcome::ended;
            }
            settings_.diagnosticLog->write("StartApp(" + iname +
                                           "): snapshot omitido, se usa la base local: " + errorDescription(checkFailure));
            setStatusText("No se pudo consultar el servidor; se inicia con la base local.");
            serverCheckFailure = errorDescription(checkFailure);
        }

        auto existence = onWorker(this, [snapshots, key] { return snapshots->localDatabaseExists(key); });
        const bool exists = co_await existence;
        if (!exists) {
            setStatusText(serverCheckFailure ? "No se pudo preparar la base local: " + *serverCheckFailure
                                             : "La base local de esta sucursal todavía no existe: se necesita "
                                               "conexión con el servidor para descargarla la primera vez.");
            co_return StartOutcome::ended;
        }
    }

    // The launch.
    setStatusText("Iniciando " + iname + "...");
    const auto window = settings_.timing.startupWindow;
    JavaClient::LaunchResult launch;
    try {
        auto run = onWorker(this, [clients, key, client, environment, window] {
            return clients->launch(key, client, environment, window);
        });
        launch = co_await run;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failStart(iname, failure);
        co_return StartOutcome::ended;
    }
    if (launch.isRunning()) {
        // The launcher quits: busy stays as it is and nothing else is written.
        hold.keep();
        settings_.quit();
        co_return StartOutcome::quit;
    }
    const JavaClient::LaunchResult::Exited exited = *launch.exited();
    if (exited.status.exitedWith(42) && maintenanceAttempts < settings_.timing.maintenanceRetries) {
        setStatusText("La implementación está en mantenimiento. Esperando para reintentar…");
        auto pause = mainthread::sleep(settings_.timer, settings_.timing.maintenancePause, this);
        co_await pause;
        hold.release();
        auto retry = startApp(implementation, maintenanceAttempts + 1);
        const StartOutcome retried = co_await retry;
        co_return retried;
    }
    const std::string code = decimal(exited.status.code);
    setStatusText(exited.summary.empty() ? iname + " no pudo iniciar (código " + code + ")."
                                         : iname + " no pudo iniciar (código " + code + "): " + exited.summary);
    co_return StartOutcome::ended;
}

}  // namespace orvenkast
