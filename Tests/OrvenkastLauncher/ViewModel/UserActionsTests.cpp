// The user's actions: branch change, migration, adding and removing, the
// PC approval's answer and remote support.

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class UserActions : public test::ViewModelTest {
protected:
    static Strings names(const ImplementationStore::List& list) {
        Strings result;
        for (const auto& item : list) result.push_back(item->id());
        return result;
    }
    // The list on disk once every save asked for has landed.
    static Strings storedIds() {
        test::settle();
        return names(ImplementationStore(ImplementationStore::Settings::builtIn()).load().implementations);
    }
};

TEST_F(UserActions, ADevImplementationGoesInFrontAndTheListIsSavedAndPrepared) {
    auto& model = makeModel();
    model.setImplementations({implementation("alfa"), implementation("Zeta")});
    const auto added = implementation("Medio", "DEV");
    test::finish(model.add(added));
    EXPECT_EQ(names(model.implementations()), (Strings{"DEV/medio", "PROD/alfa", "PROD/zeta"}));
    EXPECT_EQ(storedIds(), names(model.implementations()));
    EXPECT_TRUE(added->isReady());
    EXPECT_EQ(files->synced(), Strings{"Medio"});

    const auto beta = implementation("beta");
    test::finish(model.add(beta));
    EXPECT_EQ(names(model.implementations()), (Strings{"DEV/medio", "PROD/alfa", "PROD/beta", "PROD/zeta"}))
        << "by name, whatever the letter case";
}

TEST_F(UserActions, AddingAManagedImplementationEnsuresTheServer) {
    auto& model = makeModel();
    test::finish(model.add(implementation("ACME", "PROD", DatabaseMode::managedPostgres)));
    EXPECT_EQ(postgres->ensureCalls, 1);
    EXPECT_FALSE(model.isBusy());
}

TEST_F(UserActions, RemovingAndAddingAgainFindsTheOldFolder) {
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    model.setImplementations({acme, implementation("BETA")});
    model.setSelection(acme->id());
    writeConfig("ACME", {{"branch", "7"}});
    model.remove(*acme);
    EXPECT_EQ(names(model.implementations()), Strings{"PROD/beta"});
    EXPECT_EQ(storedIds(), Strings{"PROD/beta"});
    EXPECT_EQ(model.selection(), "PROD/acme") << "the selection is left as it is";
    EXPECT_EQ(ImplementationConfig::value("ACME", "branch"), "7") << "nothing is deleted on disk";

    test::finish(model.add(implementation("ACME")));
    EXPECT_EQ(ImplementationConfig::value("ACME", "branch"), "7");
}

TEST_F(UserActions, RemovingTakesEveryEntryWithTheId) {
    auto& model = makeModel();
    model.setImplementations({implementation("ACME"), implementation("acme"), implementation("ACME", "DEV")});
    model.remove(*implementation("Acme"));
    EXPECT_EQ(names(model.implementations()), Strings{"DEV/acme"});
}

TEST_F(UserActions, AFailedSaveShowsItsText) {
    auto& model = makeModel();
    // A file where the data folder's list lock should be makes the save fail.
    fs::remove_all(Paths::root() / "implementations.lock");
    fs::create_directories(Paths::root() / "implementations.lock" / "x");
    model.setImplementations({implementation("ACME")});
    model.save();
    test::settle();
    EXPECT_TRUE(model.statusText().starts_with("No se pudo guardar la configuración: ")) << model.statusText();
}

TEST_F(UserActions, AManualConnection) {
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::systemPostgres);
    model.setImplementations({acme});
    const ManualPostgresConnection connection{"db.local", 5433, "acme", "erp", "s3creto", 4};
    std::optional<ManualPostgresConnection> stored;
    migration->onSaveManual = [&stored](const ImplementationKey&, const ManualPostgresConnection& given) { stored = given; };
    test::finish(model.performMigration(acme, MigrationRequest::Manual{connection}));
    EXPECT_EQ(stored, connection);
    EXPECT_EQ(acme->databaseMode(), DatabaseMode::externalPostgres);
    EXPECT_EQ(model.statusText(), "Conexión guardada. Inicie la implementación para usar esta base externa.");
    test::settle();
    const auto saved = ImplementationStore(ImplementationStore::Settings::builtIn()).load().implementations;
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->databaseMode(), DatabaseMode::externalPostgres);
    EXPECT_EQ(statusHistory, Strings{"Conexión guardada. Inicie la implementación para usar esta base externa."})
        << "the busy state is not touched";

    migration->onSaveManual = [](const ImplementationKey&, const ManualPostgresConnection&) {
        throw LauncherError("No se pudo escribir config.json.");
    };
    const auto beta = implementation("BETA", "PROD", DatabaseMode::noDatabase);
    test::finish(model.performMigration(beta, MigrationRequest::Manual{connection}));
    EXPECT_EQ(model.statusText(), "No se pudo guardar la conexión: No se pudo escribir config.json.");
    EXPECT_EQ(beta->databaseMode(), DatabaseMode::noDatabase);
}

TEST_F(UserActions, AMigrationForAManagedImplementationDoesNothing) {
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    test::finish(model.performMigration(acme, MigrationRequest::Migrate{MigrationSource::serverSnapshot, {}, "ACME"}));
    EXPECT_TRUE(migration->calls().empty());
    EXPECT_EQ(postgres->ensureCalls, 0);
    EXPECT_TRUE(statusHistory.empty());
}

TEST_F(UserActions, ASuccessfulMigration) {
    migration->onMigrate = [](const ImplementationKey&, MigrationSource, const std::optional<fs::path>&, const std::string&,
                              const StatusCallback& status) { status("Restaurando la base..."); };
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::systemPostgres);
    model.setImplementations({acme});
    bool busyDuring = false;
    postgres->onEnsure = [&](const StatusCallback&, std::stop_token) { busyDuring = acme->isStartBlocked(); };
    test::finish(model.performMigration(acme, MigrationRequest::Migrate{MigrationSource::sqlFile, "/tmp/a.sql", " ACME "}));
    EXPECT_TRUE(busyDuring);
    EXPECT_EQ(migration->calls(), (Strings{"migrate ACME SqlFile  ACME ", "completed ACME"}))
        << "the confirmation as typed";
    EXPECT_EQ(acme->databaseMode(), DatabaseMode::managedPostgres);
    test::settle();
    EXPECT_EQ(ImplementationStore(ImplementationStore::Settings::builtIn()).load().implementations.at(0)->databaseMode(),
              DatabaseMode::managedPostgres);
    EXPECT_EQ(statusHistory, (Strings{"Preparando PostgreSQL administrado...", "Restaurando la base...",
                                      "Migración terminada. La base administrada está lista."}));
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(model.errorDetails(), std::nullopt);
}

TEST_F(UserActions, AFailedMigrationShowsItsStageAndRecord) {
    struct Case {
        const char* name;
        bool serverFails;
        std::string stage;
    };
    const std::vector<Case> cases = {
        {"the managed server", true, "Preparación de PostgreSQL administrado"},
        {"the migration", false, "Lectura y restauración de la fuente seleccionada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        postgres->onEnsure = [&c](const StatusCallback&, std::stop_token) {
            if (c.serverFails) throw LauncherError("no arranca");
        };
        migration->onMigrate = [](const ImplementationKey&, MigrationSource, const std::optional<fs::path>&,
                                  const std::string&, const StatusCallback&) {
            throw LauncherError("La confirmación no coincide con la implementación.");
        };
        auto& model = makeModel();
        const auto acme = implementation("ACME", "PROD", DatabaseMode::systemPostgres);
        test::finish(model.performMigration(acme, MigrationRequest::Migrate{MigrationSource::systemPostgres, {}, "x"}));
        const std::string description =
            c.serverFails ? "no arranca" : "La confirmación no coincide con la implementación.";
        EXPECT_EQ(model.statusText(), "");
        ASSERT_TRUE(model.errorDetails().has_value());
        EXPECT_EQ(model.errorDetails()->title, "No se completó la migración");
        EXPECT_EQ(model.errorDetails()->message, "Etapa: " + c.stage + "\n" + description);
        EXPECT_EQ(model.errorDetails()->details, "Fecha: 2026-01-01T00:00:00Z\nImplementación: ACME\nEtapa: " + c.stage +
                                                     "\n\n" + description +
                                                     "\n\nRegistro: /data/.orvenkast/migration-errors.log");
        EXPECT_FALSE(model.errorDetails()->id.empty());
        EXPECT_EQ(acme->databaseMode(), DatabaseMode::systemPostgres);
        EXPECT_FALSE(model.isBusy());
        const auto calls = migration->calls();
        EXPECT_EQ(calls.back(), "failure ACME " + c.stage);
        test::settle();
    }
}

TEST_F(UserActions, TheRealMigrationServicesRecordEndsWithTheDataFoldersLog) {
    auto settings = this->settings();
    settings.migration = std::make_shared<MigrationService>(MigrationService::Settings::builtIn());
    auto& model = makeModel(settings);
    const auto acme = implementation("ACME", "PROD", DatabaseMode::systemPostgres);
    // The confirmation names another implementation: the migration refuses
    // before it touches anything.
    test::finish(model.performMigration(acme, MigrationRequest::Migrate{MigrationSource::serverSnapshot, {}, "OTRA"}));
    ASSERT_TRUE(model.errorDetails().has_value());
    const std::string log = (Paths::root() / "migration-errors.log").string();
    EXPECT_TRUE(model.errorDetails()->details.ends_with("\n\nRegistro: " + log)) << model.errorDetails()->details;
    EXPECT_NE(test::readFile(log).find("Implementación: ACME"), std::string::npos);
    EXPECT_EQ(model.errorDetails()->message,
              "Etapa: Lectura y restauración de la fuente seleccionada\nLa confirmación no coincide con la implementación.");
}

TEST_F(UserActions, ThePcApprovalsAnswer) {
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    listReady({acme});
    const LauncherViewModel::PcApproval revoked{"id-1", acme, true};
    model.setPcApproval(revoked);
    model.pcApprovalFinished(revoked, false);
    EXPECT_EQ(model.pcApproval(), std::nullopt);
    EXPECT_EQ(model.statusText(), "El acceso de esta PC fue revocado.");

    const LauncherViewModel::PcApproval pending{"id-2", acme, false};
    model.setPcApproval(pending);
    model.pcApprovalFinished(pending, false);
    EXPECT_EQ(model.statusText(), "Esta PC espera la aprobación de Velutra.");

    // An answer for another approval than the open one changes nothing.
    const LauncherViewModel::PcApproval current{"id-3", acme, false};
    model.setPcApproval(current);
    model.pcApprovalFinished(pending, true);
    ASSERT_TRUE(model.pcApproval().has_value());
    EXPECT_EQ(model.pcApproval()->id, "id-3");

    // Approved: a new start with 0 attempts, not awaited.
    clients->launches = {test::FakeClients::exited(42), test::FakeClients::running()};
    model.pcApprovalFinished(current, true);
    EXPECT_EQ(model.pcApproval(), std::nullopt);
    EXPECT_EQ(model.statusText(), "PC aprobada. Continuando...");
    EXPECT_FALSE(model.isBusy()) << "the action returns at once";
    EXPECT_TRUE(test::runUntil([&] {
        if (timers.pending() > 0) timers.advanceToNext();
        return quits == 1;
    }));
    EXPECT_EQ(clients->launchCount(), 2u) << "a fresh chain: one maintenance retry, then running";
}

TEST_F(UserActions, TheBranchChangeMenuItem) {
    auto& model = makeModel();
    const auto managed = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    const auto system = implementation("BETA", "PROD", DatabaseMode::systemPostgres);
    model.setImplementations({managed, system});

    model.requestBranchChange();
    EXPECT_EQ(model.branchChangeTarget(), nullptr) << "nothing selected";

    model.setSelection(managed->id());
    BusyHold busy = model.holdBusy();
    model.requestBranchChange();
    EXPECT_EQ(model.branchChangeTarget(), nullptr) << "busy: nothing, not even a message";
    EXPECT_EQ(model.statusText(), "");
    busy.release();
    model.requestBranchChange();
    EXPECT_EQ(model.branchChangeTarget(), managed);

    model.setBranchChangeTarget(nullptr);
    model.setSelection(system->id());
    model.requestBranchChange();
    EXPECT_EQ(model.branchChangeTarget(), nullptr);
    EXPECT_EQ(model.statusText(), "El cambio de sucursal solo está disponible para bases PostgreSQL administradas por el launcher.");
}

TEST_F(UserActions, TheMigrationMenuItem) {
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::systemPostgres);
    model.setImplementations({acme});
    model.requestMigration();
    EXPECT_EQ(model.migrationTarget(), nullptr);
    model.setSelection(acme->id());
    BusyHold busy = model.holdBusy();
    model.requestMigration();
    EXPECT_EQ(model.migrationTarget(), nullptr);
    busy.release();
    model.requestMigration();
    EXPECT_EQ(model.migrationTarget(), acme);
}

TEST_F(UserActions, RemoteSupport) {
    auto& model = makeModel();
    model.configureRemoteSupport();
    EXPECT_FALSE(model.isRemoteSupportConfigured());
    EXPECT_TRUE(model.showRemoteSupport());

    model.setShowRemoteSupport(false);
    rustDesk->configured = true;
    model.configureRemoteSupport();
    EXPECT_TRUE(model.isRemoteSupportConfigured());
    EXPECT_FALSE(model.showRemoteSupport()) << "configured: only the indicator";
}

}  // namespace
}  // namespace orvenkast
