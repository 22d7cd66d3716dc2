// The start of an implementation: from the double-click to a running ERP
// client. The road itself runs in `ImplementationStart` on one worker; here
// are the refusals, the main thread's side of the road's wait for the
// managed server, the stop's status line or the PC approval, and the
// maintenance retries.

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "Foundation/Errors.hpp"
#include "Foundation/UUID.hpp"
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

std::string exitLine(const std::string& iname, const ImplementationStart::Exited& exit) {
    const std::string code = decimal(exit.code);
    return exit.summary.empty() ? iname + " no pudo iniciar (código " + code + ")."
                                : iname + " no pudo iniciar (código " + code + "): " + exit.summary;
}

// The status line of every stop but the quit, the maintenance retry and the
// refusal of this PC.
std::string stopLine(const std::string& iname, const ImplementationStart::Result& result) {
    using Start = ImplementationStart;
    if (const auto* maintenance = std::get_if<Start::Maintenance>(&result)) return exitLine(iname, maintenance->exit);
    if (const auto* exit = std::get_if<Start::Exited>(&result)) return exitLine(iname, *exit);
    if (const auto* setup = std::get_if<Start::SetupNotCompleted>(&result)) {
        if (setup->timedOut) return "No se completó la configuración de sucursal: tiempo agotado.";
        if (!setup->summary.empty()) return "No se completó la configuración de sucursal: " + setup->summary;
        return "No se completó la configuración de sucursal.";
    }
    if (const auto* missing = std::get_if<Start::NoLocalDatabase>(&result)) {
        if (missing->serverCheckFailure) return "No se pudo preparar la base local: " + *missing->serverCheckFailure;
        return "La base local de esta sucursal todavía no existe: se necesita conexión con el servidor para "
               "descargarla la primera vez.";
    }
    if (std::holds_alternative<Start::NoApplicationJar>(result)) return "No se encontró el archivo de la aplicación.";
    if (const auto* server = std::get_if<Start::ManagedServerUnavailable>(&result)) {
        return "No se pudo iniciar PostgreSQL: " + server->reason;
    }
    if (const auto* failed = std::get_if<Start::Failed>(&result)) return "Error: " + failed->description;
    return "";
}

}  // namespace

struct LauncherViewModel::ManagedServerAnswer {
    std::mutex mutex;
    std::condition_variable_any given;
    bool answered = false;
    std::optional<std::string> failure;

    void give(std::optional<std::string> reason) {
        {
            std::lock_guard guard(mutex);
            answered = true;
            failure = std::move(reason);
        }
        given.notify_all();
    }
};

ImplementationStart::ManagedServerWait LauncherViewModel::managedServerWait() {
    QPointer<LauncherViewModel> model(this);
    return [model](std::stop_token stop) -> std::optional<std::string> {
        auto answer = std::make_shared<ManagedServerAnswer>();
        mainthread::postTask([model, answer] {
            // No view model, no start: the road must go no further.
            if (!model) {
                answer->give("no responde");
                return;
            }
            model->answerManagedServer(answer);
        });
        // A quit closes the queue, so the answer may never come; its stop
        // request ends the wait.
        std::unique_lock lock(answer->mutex);
        if (!answer->given.wait(lock, stop, [&answer] { return answer->answered; })) throw CancellationError();
        return answer->failure;
    };
}

Task<> LauncherViewModel::answerManagedServer(std::shared_ptr<ManagedServerAnswer> answer) {
    auto server = ensureManagedPostgresForLaunch();
    const bool answers = co_await server;
    answer->give(answers ? std::nullopt : std::optional<std::string>(managedPostgresError_.value_or("no responde")));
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
    const DatabaseMode mode = implementation->databaseMode();
    const auto start = implementationStart_;
    const ImplementationKey key = implementation->key();
    const ImplementationStart::Progress progress{statusSink(), transientStatusSink()};
    auto road = onWorker(this, [start, key, mode, progress](std::stop_token stop) {
        return start->run(key, mode, progress, stop);
    });
    const ImplementationStart::Result result = co_await road;

    if (std::holds_alternative<ImplementationStart::Running>(result)) {
        // The launcher quits: busy stays as it is and nothing else is written.
        hold.keep();
        settings_.quit();
        co_return StartOutcome::quit;
    }
    if (std::holds_alternative<ImplementationStart::Maintenance>(result) &&
        maintenanceAttempts < settings_.timing.maintenanceRetries) {
        setStatusText("La implementación está en mantenimiento. Esperando para reintentar…");
        auto pause = mainthread::sleep(settings_.timer, settings_.timing.maintenancePause, this);
        co_await pause;
        hold.release();
        auto retry = startApp(implementation, maintenanceAttempts + 1);
        const StartOutcome retried = co_await retry;
        co_return retried;
    }
    if (const auto* refusal = std::get_if<ImplementationStart::PcRefused>(&result)) {
        setStatusText(refusal->description);
        setPcApproval(PcApproval{makeUUID(), implementation, refusal->code == "PC_REVOKED"});
        co_return StartOutcome::ended;
    }
    setStatusText(stopLine(implementation->iname(), result));
    co_return StartOutcome::ended;
}

}  // namespace orvenkast
