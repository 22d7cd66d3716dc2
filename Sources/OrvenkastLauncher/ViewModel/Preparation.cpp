// The preparation of the runtimes and the client's files: the verification
// at start-up, the preparation of one implementation, the sync of its files
// and the shared task that ensures the managed PostgreSQL server.

#include <set>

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

        auto preparation = prepare(implementation, false);
        co_await preparation;
        const bool ready = settings_.applicationFiles->hasRunnableApplication(implementation->key());
        for (const auto& other : implementations_) {
            if (other->environment() == environment) other->setReady(ready);
        }
        auto others = mainthread::yield(this);
        co_await others;
    }

    for (const auto& implementation : implementations_) {
        if (implementation->databaseMode() != DatabaseMode::managedPostgres) continue;
        const mainthread::SharedTask<bool> server = startManagedPostgres();
        auto wait = server.wait(this);
        co_await wait;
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
        auto ensureJava = onWorker(this, [java, sink](std::stop_token stop) { java->ensure(sink, stop); });
        co_await ensureJava;
        if (ensurePostgres && implementation->databaseMode() == DatabaseMode::managedPostgres) {
            auto ensureServer = onWorker(this, [server, sink](std::stop_token stop) { server->ensure(sink, stop); });
            co_await ensureServer;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setStatusText("Error al preparar dependencias: " + errorDescription(failure));
        co_return;
    }
    auto validation = validateApplication(implementation);
    co_await validation;
}

Task<> LauncherViewModel::validateApplication(ImplementationPtr implementation) {
    // The same files step as a start's, on one worker.
    const auto start = implementationStart_;
    const ImplementationKey key = implementation->key();
    const ImplementationStart::Progress progress{statusSink(), transientStatusSink()};
    auto sync = onWorker(this, [start, key, progress](std::stop_token stop) {
        start->syncApplicationFiles(key, progress, stop);
    });
    co_await sync;
}

mainthread::SharedTask<bool> LauncherViewModel::startManagedPostgres() {
    if (managedPostgresTask_.isValid()) return managedPostgresTask_;
    // The task's body first yields to the queue, so it is stored here before
    // its first step runs and every later request gets this same task.
    managedPostgresTask_ = mainthread::SharedTask<bool>::of(runManagedPostgres());
    return managedPostgresTask_;
}

Task<bool> LauncherViewModel::runManagedPostgres() {
    auto firstTurn = mainthread::yield(this);
    co_await firstTurn;
    // Busy for the task's own run (a hold, not a remembered flag), so a
    // start that begins meanwhile is refused however the two overlap.
    BusyHold hold = holdBusy();

    const auto server = settings_.managedPostgres;
    const StatusCallback status = statusSink();
    std::exception_ptr failure;
    try {
        auto ensure = onWorker(this, [server, status](std::stop_token stop) { server->ensure(status, stop); });
        co_await ensure;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        managedPostgresError_.reset();
        if (text::startsWith(statusText_, "Iniciando PostgreSQL")) setStatusText("");
        co_return true;
    }
    const std::string description = errorDescription(failure);
    settings_.diagnosticLog->write("PostgreSQL administrado no disponible: " + description);
    managedPostgresError_ = description;
    setStatusText("No se pudo preparar PostgreSQL (" + description + "). Se continuará con las actualizaciones.");
    co_return false;
}

Task<bool> LauncherViewModel::ensureManagedPostgresForLaunch() {
    const mainthread::SharedTask<bool> current = startManagedPostgres();
    auto waitCurrent = current.wait(this);
    const bool ensured = co_await waitCurrent;
    if (ensured) {
        const auto server = settings_.managedPostgres;
        auto probe = onWorker(this, [server] { return server->isReady(); });
        const bool answers = co_await probe;
        if (answers) co_return true;
    }
    managedPostgresTask_ = {};
    const mainthread::SharedTask<bool> again = startManagedPostgres();
    auto waitAgain = again.wait(this);
    const bool result = co_await waitAgain;
    co_return result;
}

}  // namespace orvenkast
