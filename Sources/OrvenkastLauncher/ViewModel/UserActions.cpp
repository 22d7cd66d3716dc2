// The user's actions: branch change, migration, adding and removing an
// implementation, the PC approval's answer and remote support.

#include "Foundation/Errors.hpp"
#include "Foundation/UUID.hpp"
#include "ViewModel/LauncherViewModel.hpp"

namespace orvenkast {

using mainthread::onWorker;
using mainthread::Task;

void LauncherViewModel::requestBranchChange() {
    const ImplementationPtr implementation = selectedImplementation();
    if (!implementation || isBusy()) return;
    if (implementation->databaseMode() == DatabaseMode::managedPostgres) {
        setBranchChangeTarget(implementation);
    } else {
        setStatusText("El cambio de sucursal solo está disponible para bases PostgreSQL administradas por el launcher.");
    }
}

void LauncherViewModel::requestMigration() {
    const ImplementationPtr implementation = selectedImplementation();
    if (!implementation || isBusy()) return;
    setMigrationTarget(implementation);
}

Task<> LauncherViewModel::add(ImplementationPtr implementation) {
    List list = implementations_;
    list.insert(list.begin(), implementation);
    setImplementations(settings_.store->sorted(std::move(list)));
    save();
    auto preparation = prepare(implementation, true);
    co_await preparation;
    implementation->setReady(settings_.applicationFiles->hasRunnableApplication(implementation->key()));
}

void LauncherViewModel::remove(const Implementation& implementation) {
    const std::string id = implementation.id();
    List kept;
    for (const auto& listed : implementations_) {
        if (listed->id() != id) kept.push_back(listed);
    }
    setImplementations(std::move(kept));
    save();
}

Task<> LauncherViewModel::performMigration(ImplementationPtr implementation, MigrationRequest request) {
    const ImplementationKey key = implementation->key();
    const auto migration = settings_.migration;
    std::exception_ptr failure;

    if (const MigrationRequest::Manual* manual = request.manual()) {
        const ManualPostgresConnection connection = manual->connection;
        try {
            auto store = onWorker(this, [migration, key, connection] { migration->saveManualConnection(key, connection); });
            co_await store;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            setStatusText("No se pudo guardar la conexión: " + errorDescription(failure));
            co_return;
        }
        implementation->setDatabaseMode(DatabaseMode::externalPostgres);
        save();
        setStatusText("Conexión guardada. Inicie la implementación para usar esta base externa.");
        co_return;
    }

    if (implementation->databaseMode() == DatabaseMode::managedPostgres) co_return;
    const MigrationRequest::Migrate migrate = *request.migrate();
    BusyHold hold = holdBusy();
    setStatusText("Preparando PostgreSQL administrado...");
    const StatusCallback sink = statusSink();
    const auto server = settings_.managedPostgres;
    std::string stage = "Preparación de PostgreSQL administrado";
    try {
        auto ensureServer = onWorker(this, [server, sink](std::stop_token stop) { server->ensure(sink, stop); });
        co_await ensureServer;
        stage = "Lectura y restauración de la fuente seleccionada";
        auto move = onWorker(this, [migration, key, migrate, sink](std::stop_token stop) {
            migration->migrate(key, migrate.source, migrate.sqlFile, migrate.confirmation, sink, stop);
        });
        co_await move;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        implementation->setDatabaseMode(DatabaseMode::managedPostgres);
        save();
        auto mark = onWorker(this, [migration, key] { migration->markCompleted(key); });
        co_await mark;
        setStatusText("Migración terminada. La base administrada está lista.");
        co_return;
    }

    setStatusText("");
    auto log = onWorker(this, [migration, key, stage, failure] { return migration->logFailure(key, stage, failure); });
    const std::string record = co_await log;
    setErrorDetails(ErrorDetails{
        .id = makeUUID(),
        .title = "No se completó la migración",
        .message = "Etapa: " + stage + "\n" + errorDescription(failure),
        .details = record + "\n\nRegistro: " + migration->errorLog().string(),
    });
}

void LauncherViewModel::pcApprovalFinished(const PcApproval& approval, bool approved) {
    // An answer for an approval that is no longer the open one changes nothing.
    if (pcApproval_ && pcApproval_->id != approval.id) return;
    setPcApproval(std::nullopt);
    if (!approved) {
        setStatusText(approval.revoked ? "El acceso de esta PC fue revocado." : "Esta PC espera la aprobación de Velutra.");
        return;
    }
    setStatusText("PC aprobada. Continuando...");
    QPointer<LauncherViewModel> model(this);
    const ImplementationPtr target = approval.target;
    mainthread::postTask([model, target] {
        if (model) model->startApp(target, 0);
    });
}

void LauncherViewModel::configureRemoteSupport() {
    setRemoteSupportConfigured(settings_.rustDesk->isEnrolled());
    if (!isRemoteSupportConfigured_) setShowRemoteSupport(true);
}

}  // namespace orvenkast
