// A fresh machine with a managed implementation, against the real managed
// PostgreSQL 15 of this test: the start-up downloads and installs the
// package, initialises and starts the server; the first start runs the
// branch setup, which writes branch 3 and exits 42; the branch-database
// steps are fakes that see the key and say the database exists; the client
// is in maintenance twice and then runs. Afterwards the server still
// answers on the test's port.

#include <QCoreApplication>

#include "Config/Paths.hpp"
#include "Foundation/Text.hpp"
#include "Road.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Support/RealPostgres.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Outcome = LauncherViewModel::StartOutcome;

// The base class supplies the free port, the data root and the stopping of the server; this class
// adds the main-thread state that a model needs. Its own set-up comes after the base's, and its
// own clean-up before it.
class ManagedRoad : public test::RealPostgresTest {
protected:
    void SetUp() override {
        test::RealPostgresTest::SetUp();
        // A skip or a fatal failure in the base's SetUp only leaves that function, so it has to be
        // looked at here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        test::qtCore();
        mainthread::reopenForTesting();
        mainthread::Workers::shared().resetForTesting();
    }
    void TearDown() override {
        // After a skip the queue and the workers were never prepared, so there is nothing to
        // settle.
        if (!IsSkipped()) {
            test::settle();
            EXPECT_TRUE(mainthread::Workers::shared().waitUntilIdle(60s));
        }
        // The model shares ownership of the server object and is released before the base's
        // TearDown runs.
        model.reset();
        test::RealPostgresTest::TearDown();
    }

    std::unique_ptr<LauncherViewModel> model;
};

TEST_F(ManagedRoad, AFreshMachineRunsTheBranchSetupWaitsOutMaintenanceAndQuits) {
    test::Road road;
    road.downloads.serveFolder("/postgres/", test::postgresPackageFixture().parent_path());
    auto serverSettings = ManagedPostgres::Settings::builtIn();
    // A root and a port of its own keep this server apart from a PostgreSQL that the machine may
    // already run on the usual port.
    serverSettings.root = newRoot("postgres");
    serverSettings.connection.port = freePort();
    serverSettings.packageURL = road.downloads.url("/postgres/" + test::postgresPackageFixture().filename().string());
    serverSettings.packageSHA256 = "";
    serverSettings.temporaryDirectory = road.temporary.path();
    auto server = std::make_shared<ManagedPostgres>(serverSettings);
    // The paths are worked out from the root and handed over before anything is installed, so a
    // failed assertion later on does not leave the server without its stop.
    stopAtEnd(serverSettings.root / "pgsql" / "bin" / "pg_ctl", serverSettings.root / "data");

    // The setup takes its own entry and the launches take theirs in order: 42, 42, then a client
    // that stays. With the setup that makes four runs.
    road.publish(json{{"setup", {{"branch", "3"}, {"exit", 42}}},
                      {"launch", json::array({{{"exit", 42}}, {{"exit", 42}}, {{"stayMs", 60000}}})}});
    ImplementationStore(ImplementationStore::Settings::builtIn())
        .save({std::make_shared<Implementation>("ACME", "Acme S.A.", "Monterrey", "PROD", DatabaseMode::managedPostgres)});
    // Passing the server puts the real one in place of the fake that Road::settings uses by
    // default.
    auto settings = road.settings(server);
    model = std::make_unique<LauncherViewModel>(std::vector<std::string>{"OrvenkastLauncher"}, std::move(settings));
    road.record(*model);

    test::finish(model->start(), 300s);
    // The server's task is separate from the start-up's, and its result can only be read once it
    // is done, hence the assertion first.
    ASSERT_TRUE(model->managedPostgresTask().isDone());
    EXPECT_EQ(model->managedPostgresTask().result(), true) << text::join(road.statusHistory(), "\n");
    const auto acme = model->implementations().at(0);
    ASSERT_TRUE(acme->isReady());

    EXPECT_EQ(test::finish(model->startApp(acme), 120s), Outcome::quit);
    EXPECT_EQ(road.quits, 1);

    const auto runs = road.runs();
    ASSERT_EQ(runs.size(), 4u) << "the setup and three launches";
    // The default makes a missing variable compare as an empty string and fail here, instead of
    // throwing.
    EXPECT_EQ(runs[0]["environment"].value("ORVENKAST_LAUNCHER_BRANCH_SETUP", ""), "1");
    for (std::size_t launch = 1; launch < runs.size(); ++launch) {
        EXPECT_FALSE(runs[launch]["environment"].contains("ORVENKAST_LAUNCHER_BRANCH_SETUP"));
        EXPECT_FALSE(runs[launch]["environment"].contains("ORVENKAST_DB_MODE")) << "a managed client gets no DB variables";
    }
    EXPECT_EQ(ImplementationConfig::value("ACME", "branch"), "3");
    const auto& history = road.statusHistory();
    // Two waits for three exits with 42: the one from the setup means that the branch was written
    // and is not counted as maintenance.
    EXPECT_EQ(std::count(history.begin(), history.end(),
                         "La implementación está en mantenimiento. Esperando para reintentar…"),
              2);
    EXPECT_TRUE(road.showedInOrder({"Descargando PostgreSQL...", "Configure la sucursal para este equipo...",
                                    "Preparando la base local de la sucursal...", "Iniciando ACME..."}))
        << text::join(history, "\n");
    const auto calls = road.snapshots->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "installation ACME");
    // The three launches each go through the database steps again, so a retry does not rely on
    // what the attempt before it found.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "exists ACME"), 3) << "each retry repeats every step";

    EXPECT_TRUE(server->isReady()) << "the server keeps running on the test's port";
    road.endClients();
}

}  // namespace
}  // namespace orvenkast
