// The preparation of the runtimes and the client's files, and the shared
// managed-server task.

#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class Preparation : public test::ViewModelTest {
protected:
    // Compares whole lines, so a line that merely contains the text does not count.
    static bool contains(const Strings& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(Preparation, EachEnvironmentOnceThroughItsFirstImplementation) {
    // Files only for PROD.
    files->jarOf = [](const std::string& environment) -> std::optional<std::filesystem::path> {
        if (environment == "PROD") return "/erp-legacy/target/orvenkast-erp-client.jar";
        return std::nullopt;
    };
    auto& model = makeModel();
    // The list holds two environments: DEV with DEMO alone, and PROD with the three others, of
    // which ALFA comes first.
    const auto dev = implementation("DEMO", "DEV");
    const auto first = implementation("ALFA");
    const auto second = implementation("BETA");
    const auto third = implementation("GAMA");
    model.setImplementations({dev, first, second, third});
    test::finish(model.verifyDependenciesOnStartup());
    EXPECT_EQ(files->synced(), (Strings{"DEMO", "ALFA"}));
    // One call for each environment, not for each of the four implementations. BETA and GAMA
    // become ready through the files that ALFA's sync covered.
    EXPECT_EQ(java->ensureCalls, 2);
    EXPECT_FALSE(dev->isReady()) << "an environment without files stays not ready";
    EXPECT_TRUE(first->isReady() && second->isReady() && third->isReady());
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(postgres->ensureCalls, 0) << "no managed implementation: the server is never started";
    EXPECT_FALSE(model.managedPostgresTask().isValid());
}

TEST_F(Preparation, FilesPresentMakeReadyEvenAfterAFailedPreparation) {
    // The throw comes in the Java step, ahead of the sync, so the sync list below must stay empty.
    java->onEnsure = [](const StatusCallback&, std::stop_token) { throw LauncherError("Java 8 no puede iniciar: x"); };
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    model.setImplementations({acme});
    test::finish(model.verifyDependenciesOnStartup());
    EXPECT_EQ(model.statusText(), "Error al preparar dependencias: Java 8 no puede iniciar: x");
    EXPECT_TRUE(files->synced().empty()) << "no sync after a failed preparation";
    // Readiness follows from the jar being found, not from how the preparation ended: an installed
    // client can still be started after a failed update.
    EXPECT_TRUE(acme->isReady());
    EXPECT_FALSE(model.isBusy());
}

TEST_F(Preparation, OfflineNothingIsSyncedAndInstalledFilesAreReady) {
    // Marked before the verification begins, so it is offline from its first step.
    Connectivity::markOffline();
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    model.setImplementations({acme});
    test::finish(model.verifyDependenciesOnStartup());
    EXPECT_TRUE(files->synced().empty());
    EXPECT_EQ(model.statusText(), Connectivity::offlineMessage);
    EXPECT_TRUE(acme->isReady());
}

TEST_F(Preparation, TheSyncsOutcomeBecomesTheStatusLine) {
    // `sync` plays the outcome, `status` is the exact text left behind, and `reserved` tells
    // whether the line's space is still held right after the validation.
    struct Case {
        const char* name;
        std::function<ApplicationFiles::Outcome()> sync;
        std::string status;
        bool reserved;
    };
    // An outcome that is returned shows its own text, as "kept" does word for word. One that is
    // thrown gets the "Error de validación: " prefix. Of the five, "updated" alone holds the
    // space.
    const std::vector<Case> cases = {
        {"unchanged", [] { return ApplicationFiles::Outcome::unchanged(); }, "", false},
        {"updated", [] { return ApplicationFiles::Outcome::updated(); }, "Aplicación actualizada.", true},
        {"offline", [] { return ApplicationFiles::Outcome::offline(); }, std::string(Connectivity::offlineMessage), false},
        {"kept", [] { return ApplicationFiles::Outcome::kept("No se pudo verificar la actualización."); },
         "No se pudo verificar la actualización.", false},
        {"thrown", []() -> ApplicationFiles::Outcome { throw LauncherError("SHA-1 inválido en el manifiesto para a."); },
         "Error de validación: SHA-1 inválido en el manifiesto para a.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by all rows, so each row puts its own handler in place of the last
        // one.
        files->onSync = [&c](const ImplementationKey&, const StatusCallback&) { return c.sync(); };
        auto& model = makeModel();
        // A hold taken by someone else. The validation may give back just its own, so the model
        // must still be busy afterwards.
        BusyHold outside = model.holdBusy();
        test::finish(model.validateApplication(implementation("ACME")));
        EXPECT_EQ(model.statusText(), c.status);
        EXPECT_EQ(model.isStatusSpaceReserved(), c.reserved);
        EXPECT_TRUE(model.isBusy()) << "left as it was found";
        outside.release();
        // The 5 s let the "updated" row's reserved space run out; the other rows have none to
        // lose.
        timers.advance(5s);
        test::settle();
        EXPECT_EQ(model.isStatusSpaceReserved(), false);
    }
}

TEST_F(Preparation, TwoRequestsForTheServerShareOneEnsure) {
    test::Gate gate;
    postgres->onEnsure = [&gate](const StatusCallback& status, std::stop_token stop) {
        status("Iniciando PostgreSQL...");
        gate.wait(stop);
    };
    auto& model = makeModel();
    // Both requests are made before any event is taken, so the second must find the task that the
    // first stored, though its work has not begun.
    const auto first = model.startManagedPostgres();
    const auto second = model.startManagedPostgres();
    EXPECT_TRUE(first == second);
    EXPECT_EQ(postgres->ensureCalls, 0) << "stored before its first step runs";
    ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
    EXPECT_TRUE(model.isBusy()) << "busy for the task's own run";
    std::optional<bool> a, b;
    // These two join while the server is still held at the gate. Both must get true from the one
    // run, so the count below stays 1.
    auto waitA = test::awaitInto(model.ensureManagedPostgresForLaunch(), &a);
    auto waitB = test::awaitInto(model.ensureManagedPostgresForLaunch(), &b);
    gate.open();
    ASSERT_TRUE(test::runUntil([&] { return a && b; }));
    EXPECT_TRUE(*a && *b);
    EXPECT_EQ(postgres->ensureCalls, 1);
    EXPECT_EQ(model.statusText(), "") << "the server's own start-up line is cleared";
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(model.managedPostgresError(), std::nullopt);
}

TEST_F(Preparation, AfterASuccessOnlyTheServersOwnLineIsCleared) {
    // This text is not one of the server's start-up lines, so a success must leave it: clearing
    // whatever stands there would wipe another operation's message.
    postgres->onEnsure = [](const StatusCallback& status, std::stop_token) { status("Preparando algo distinto"); };
    auto& model = makeModel();
    test::finish(model.ensureManagedPostgresForLaunch());
    EXPECT_EQ(model.statusText(), "Preparando algo distinto");
}

TEST_F(Preparation, AServerThatFailedAtStartUpIsTriedOnceMoreAtTheNextManagedStart) {
    postgres->onEnsure = [](const StatusCallback&, std::stop_token) {
        // The description joins the stage and its cause with ": ", and that joined text is what
        // the status, the stored error and the log below all carry.
        throw StageError("Inicio del servidor PostgreSQL", std::make_exception_ptr(LauncherError("el puerto está ocupado")));
    };
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    model.setImplementations({acme});
    // The server's failure must not end the verification: the files are still handled and the
    // implementation becomes ready.
    test::finish(model.verifyDependenciesOnStartup());
    const std::string description = "Inicio del servidor PostgreSQL: el puerto está ocupado";
    EXPECT_EQ(model.statusText(), "No se pudo preparar PostgreSQL (" + description + "). Se continuará con las actualizaciones.");
    EXPECT_EQ(model.managedPostgresError(), description);
    EXPECT_TRUE(contains(diagnosticLines(), "PostgreSQL administrado no disponible: " + description));
    EXPECT_TRUE(acme->isReady());
    EXPECT_EQ(postgres->ensureCalls, 1);
    EXPECT_TRUE(model.managedPostgresTask().isDone()) << "the failed task stays in place";

    // The start finds the failed task and puts one new task in its place. That one fails too, so
    // the count goes from 1 to 2 and the client is not run.
    test::finish(model.startApp(acme));
    EXPECT_EQ(postgres->ensureCalls, 2) << "one new task, no further retry";
    EXPECT_EQ(model.statusText(), "No se pudo iniciar PostgreSQL: " + description);
    EXPECT_FALSE(model.isBusy());
    EXPECT_TRUE(clients->runs().empty());
}

TEST_F(Preparation, AStoredSuccessWhoseServerStoppedIsStartedAgain) {
    auto& model = makeModel();
    test::finish(model.ensureManagedPostgresForLaunch());
    EXPECT_EQ(postgres->ensureCalls, 1);
    // The stored task still says success, but the server no longer answers. The stored result
    // alone must not be believed, so a second ensure follows.
    postgres->ready = false;
    EXPECT_TRUE(test::finish(model.ensureManagedPostgresForLaunch()));
    EXPECT_EQ(postgres->ensureCalls, 2);
    // With the server answering again, the stored success is enough and the count stays 2.
    postgres->ready = true;
    EXPECT_TRUE(test::finish(model.ensureManagedPostgresForLaunch()));
    EXPECT_EQ(postgres->ensureCalls, 2) << "a stored success that still answers is kept";
}

TEST_F(Preparation, TheVerificationAwaitsTheServerForAManagedImplementation) {
    auto& model = makeModel();
    // One managed implementation in the list is enough to bring the server in; the other has no
    // database.
    model.setImplementations({implementation("ACME"), implementation("BETA", "PROD", DatabaseMode::managedPostgres)});
    test::finish(model.verifyDependenciesOnStartup());
    EXPECT_EQ(postgres->ensureCalls, 1);
    // The task is already done when the verification returns, so it was awaited and not merely
    // begun.
    EXPECT_TRUE(model.managedPostgresTask().isDone());
}

TEST_F(Preparation, APreparationEnsuresTheServerDirectlyOnlyWhenAsked) {
    auto& model = makeModel();
    const auto managed = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    // With the flag false even a managed implementation leaves the server alone.
    test::finish(model.prepare(managed, false));
    EXPECT_EQ(postgres->ensureCalls, 0);
    test::finish(model.prepare(managed, true));
    EXPECT_EQ(postgres->ensureCalls, 1);
    EXPECT_FALSE(model.managedPostgresTask().isValid()) << "directly, not through the shared task";
    // The flag is true here, but BETA has no managed database, so the count stays 1.
    test::finish(model.prepare(implementation("BETA"), true));
    EXPECT_EQ(postgres->ensureCalls, 1);
}

// The fault that the hold count mends: the shared server task, a
// preparation that ends meanwhile and a start overlap; no second start gets
// through while another operation runs.
TEST_F(Preparation, OverlappingOperationsNeverLetASecondStartThrough) {
    test::Gate server;
    postgres->onEnsure = [&server](const StatusCallback&, std::stop_token stop) { server.wait(stop); };
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    const auto beta = implementation("BETA");
    listReady({acme, beta});
    const auto task = model.startManagedPostgres();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));

    // A preparation (the user added an implementation) ends meanwhile.
    test::finish(model.prepare(beta, false));
    EXPECT_TRUE(model.isBusy()) << "the server task still holds";
    test::finish(model.startApp(acme));
    EXPECT_EQ(model.statusText(), "La implementación todavía se está verificando.");

    // The task ends; a start begins and, while it runs, a second is refused.
    server.open();
    ASSERT_TRUE(test::runUntil([&] { return task.isDone(); }));
    // Drains what the task's end left in the queue before the busy state is read.
    test::settle();
    EXPECT_FALSE(model.isBusy());
    test::Gate launch;
    // The client fails with code 1, so the first start ends and gives its hold back. A start that
    // ends in a quit would leave the model busy and the last check could not hold.
    clients->launches = {test::FakeClients::exited(1, "Caused by: x")};
    // Set after the preparation above has passed through the Java step, so just the start is held
    // at this gate.
    java->onEnsure = [&launch](const StatusCallback&, std::stop_token stop) { launch.wait(stop); };
    std::optional<LauncherViewModel::StartOutcome> first;
    auto running = test::awaitInto(model.startApp(acme), &first);
    ASSERT_TRUE(test::runUntil([&] { return launch.waiting() == 1; }));
    test::finish(model.startApp(beta));
    EXPECT_EQ(model.statusText(), "La implementación todavía se está verificando.");
    launch.open();
    ASSERT_TRUE(test::runUntil([&] { return first.has_value(); }));
    // One launch for two requests: the refused start did not run later either.
    EXPECT_EQ(clients->launchCount(), 1u);
    EXPECT_FALSE(model.isBusy());
}

}  // namespace
}  // namespace orvenkast
