// The preparation of the runtimes and the client's files: the verification
// at start-up, the preparation of one implementation, the sync of its files
// and the shared task that ensures the managed PostgreSQL server.

#include <set>

#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "ViewModel/LauncherViewModel.hpp"

namespace orvenkast {

using mainthread::onWorker;
using mainthread::Task;

Task<> LauncherViewModel::verifyDependenciesOnStartup() {
    // The list as it stands now; later changes do not change this pass.
    const List listed = implementations_;
    std::set<std::string> prepared;
    for (const auto& implementation : listed) {
        const std::string environment = implementation->environment();
        if (prepared.contains(environment)) continue;
        prepared.insert(environment);

        co_await prepare(implementation, false);
        const bool ready = settings_.applicationFiles->hasRunnableApplication(implementation->key());
        for (const auto& other : implementations_) {
            if (other->environment() == environment) other->setReady(ready);
        }
        co_await mainthread::yield(this);
    }

    for (const auto& implementation : implementations_) {
        if (implementation->databaseMode() != DatabaseMode::managedPostgres) continue;
        const mainthread::SharedTask<bool> server = startManagedPostgres();
        co_await server.wait(this);
        break;
    }
}

Task<> LauncherViewModel::prepare(ImplementationPtr implementation, bool ensurePostgres) {
    BusyHold hold = holdBusy();
    const StatusCallback sink = statusSink();
    const auto java = settings_.javaRuntime;
    const auto server = settings_.managedPostgres;
    std::exception_ptr failure;
    try {
        co_await onWorker(this, [java, sink](std::stop_token stop) { java->ensure(sink, stop); });
        if (ensurePostgres && implementation->databaseMode() == DatabaseMode::managedPostgres) {
            co_await onWorker(this, [server, sink](std::stop_token stop) { server->ensure(sink, stop); });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setStatusText("Error al preparar dependencias: " + errorDescription(failure));
        co_return;
    }
    co_await validateApplication(implementation);
}

Task<> LauncherViewModel::validateApplication(ImplementationPtr implementation) {
    if (Connectivity::isOffline()) {
        setStatusText(std::string(Connectivity::offlineMessage));
        co_return;
    }
    setStatusText("Verificando...");
    const auto files = settings_.applicationFiles;
    const ImplementationKey key = implementation->key();
    const StatusCallback sink = statusSink();
    std::optional<ApplicationFiles::Outcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await onWorker(this, [files, key, sink](std::stop_token stop) { return files->sync(key, sink, stop); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setStatusText("Error de validación: " + errorDescription(failure));
        co_return;
    }
    switch (outcome->kind) {
        case ApplicationFiles::Outcome::Kind::unchanged: setStatusText(""); break;
        case ApplicationFiles::Outcome::Kind::updated:
            showTransientStatus("Aplicación actualizada.", settings_.timing.transientMessage);
            break;
        case ApplicationFiles::Outcome::Kind::offline: setStatusText(std::string(Connectivity::offlineMessage)); break;
        case ApplicationFiles::Outcome::Kind::kept: setStatusText(outcome->message); break;
    }
}

mainthread::SharedTask<bool> LauncherViewModel::startManagedPostgres() {
    if (managedPostgresTask_.isValid()) return managedPostgresTask_;
    // The task's body first yields to the queue, so it is stored here before
    // its first step runs and every later request gets this same task.
    managedPostgresTask_ = mainthread::SharedTask<bool>::of(
        runManagedPostgres(QPointer<LauncherViewModel>(this), settings_.managedPostgres, statusSink(),
                           settings_.diagnosticLog));
    return managedPostgresTask_;
}

Task<bool> LauncherViewModel::runManagedPostgres(QPointer<LauncherViewModel> model,
                                                 std::shared_ptr<IManagedPostgres> server, StatusCallback status,
                                                 LogFile* diagnosticLog) {
    co_await mainthread::yield();
    // Busy for the task's own run (a hold, not a remembered flag), so a
    // start that begins meanwhile is refused however the two overlap.
    BusyHold hold;
    if (model) hold = model->holdBusy();

    std::exception_ptr failure;
    try {
        co_await onWorker([server, status](std::stop_token stop) { server->ensure(status, stop); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (model) {
            model->managedPostgresError_.reset();
            if (text::startsWith(model->statusText_, "Iniciando PostgreSQL")) model->setStatusText("");
        }
        co_return true;
    }
    const std::string description = errorDescription(failure);
    diagnosticLog->write("PostgreSQL administrado no disponible: " + description);
    if (model) {
        model->managedPostgresError_ = description;
        model->setStatusText("No se pudo preparar PostgreSQL (" + description +
                             "). Se continuará con las actualizaciones.");
    }
    co_return false;
}

Task<bool> LauncherViewModel::ensureManagedPostgresForLaunch() {
    const mainthread::SharedTask<bool> current = startManagedPostgres();
    const bool ensured = co_await current.wait(this);
    if (ensured) {
        const auto server = settings_.managedPostgres;
        const bool answers = co_await onWorker(this, [server] { return server->isReady(); });
        if (answers) co_return true;
    }
    managedPostgresTask_ = {};
    const mainthread::SharedTask<bool> again = startManagedPostgres();
    const bool result = co_await again.wait(this);
    co_return result;
}

}  // namespace orvenkast
