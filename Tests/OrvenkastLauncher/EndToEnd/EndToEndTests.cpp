// The road of one start, in process, over the real Java runtime, client
// files and ERP client runs (see Road.hpp): a fresh machine with a
// noDatabase implementation, a systemPostgres one with its stored profile,
// offline with Java installed, a crashing client, a client in maintenance
// every time, and a quit while the start-up's Java download runs.

#include <QEventLoop>
#include <QTimer>

#include "Config/Paths.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Road.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Strings = std::vector<std::string>;
using Outcome = LauncherViewModel::StartOutcome;

// The fixture owns the model, while each test keeps its Road as a local. A test body holds plain
// references from makeModel or relisted, and TearDown can wait for background work before the
// model is destroyed.
class EndToEnd : public ::testing::Test {
protected:
    // The main-thread queue and the worker pool are shared by the whole process. A quit leaves the
    // queue closed, as the last test here checks with isClosed, so a test that follows in the same
    // process would start closed without reopenForTesting.
    void SetUp() override {
        test::qtCore();
        mainthread::reopenForTesting();
        mainthread::Workers::shared().resetForTesting();
    }
    void TearDown() override {
        // Pending work is settled and the workers are waited for before the model goes, so that no
        // running job still has a destroyed model to report to.
        test::settle();
        EXPECT_TRUE(mainthread::Workers::shared().waitUntilIdle(30s));
        model.reset();
    }

    // Recording begins before the caller gets the model, so the road's history covers the start-up
    // as well as the later start. Assigning to the member destroys the model of an earlier call:
    // references to that one must not be used afterwards.
    LauncherViewModel& makeModel(test::Road& road, LauncherViewModel::Settings settings) {
        model = std::make_unique<LauncherViewModel>(std::vector<std::string>{"OrvenkastLauncher"}, std::move(settings));
        road.record(*model);
        return *model;
    }

    static void storeList(const ImplementationStore::List& list) {
        ImplementationStore(ImplementationStore::Settings::builtIn()).save(list);
    }
    static std::shared_ptr<Implementation> implementation(const std::string& name, DatabaseMode mode) {
        return std::make_shared<Implementation>(name, name + " S.A.", "Monterrey", "PROD", mode);
    }

    // A new model (a start that succeeded leaves its model busy: the
    // launcher quits) listing the stored implementations, ready.
    LauncherViewModel& relisted(test::Road& road, LauncherViewModel::Settings settings) {
        // The new model skips the start-up: its list is loaded from the store by hand and each
        // item is marked ready, which otherwise is the outcome of the server check. The road's
        // files and Java installed by an earlier model are used as they are.
        auto& fresh = makeModel(road, std::move(settings));
        fresh.setImplementations(ImplementationStore(ImplementationStore::Settings::builtIn()).load().implementations);
        for (const auto& item : fresh.implementations()) item->setReady(true);
        return fresh;
    }

    // Runs the start-up to its end; the listed implementations are then ready.
    void startUp(LauncherViewModel& model) { test::finish(model.start(), 120s); }

    // The ORVENKAST_DB_* variables of a run (the others come from this
    // process's environment).
    static json environmentOf(const json& run) {
        json database = json::object();
        // A run without an environment gives an empty object, not an exception. The copy needs a
        // name of its own because items() only refers to the object it is called on; calling it on
        // the temporary from value() would leave the loop reading a destroyed object.
        const json environment = run.value("environment", json::object());
        for (const auto& [name, value] : environment.items()) {
            if (name.starts_with("ORVENKAST_DB_")) database[name] = value;
        }
        return database;
    }

    std::unique_ptr<LauncherViewModel> model;
};

// A client that stays for 60000 ms far outlives the 1500 ms start-up window of quickTiming, so the
// launcher sees it running and quits. Tests do not wait for its end; the road kills it.
const json stays = {{"launch", json::array({{{"stayMs", 60000}}})}};

TEST_F(EndToEnd, AFreshMachineWithANoDatabaseImplementation) {
    test::Road road;
    road.publish(stays);
    // The list is saved before the model is made, since the model gets its implementations from
    // the store and not from the test.
    storeList({implementation("ACME", DatabaseMode::noDatabase)});
    auto& model = makeModel(road, road.settings());
    startUp(model);
    ASSERT_EQ(model.implementations().size(), 1u);
    const auto acme = model.implementations()[0];
    EXPECT_TRUE(acme->isReady());
    // Comparing the whole list proves two things: the server was asked about ACME, and it was
    // asked once.
    EXPECT_EQ(road.erp.checkedNames(), Strings{"ACME"});

    // The road's quit function only counts, so the test process goes on after a successful start
    // and can look at what the client recorded.
    EXPECT_EQ(test::finish(model.startApp(acme), 60s), Outcome::quit);
    EXPECT_EQ(road.quits, 1);
    // The texts are compared as beginnings, and others may come between. The history runs from the
    // start-up on, so one list can cover the Java installation, the update of the client files and
    // the launch.
    EXPECT_TRUE(road.showedInOrder({"Verificando...", "Descargando Java 8...", "Descargando:   ", "Instalando Java 8...",
                                    "Actualizando: lib/a b.jar...", "Verificando dependencias...", "Iniciando ACME..."}))
        << text::join(road.statusHistory(), "\n");

    const auto runs = road.runs();
    ASSERT_EQ(runs.size(), 1u);
    const json& run = runs[0];
    const std::string javaHome = road.java->javaHome().string();
    // This road was made without a resources folder, so neither an agent nor an icon option may
    // appear. The implementation's name comes after the jar, which makes it an argument of the
    // client and not of Java.
    EXPECT_EQ(run["arguments"], json::array({"-Xdock:name=Orvenkast ERP", "-jar", test::Road::jar().string(), "ACME"}));
    EXPECT_EQ(run["workingFolder"], (Paths::root() / "erp-legacy").string());
    EXPECT_EQ(run["JAVA_HOME"], javaHome);
    // The installed Java's bin folder is put in front of the PATH that Road::settings supplies, so
    // the client finds this Java before one of the machine.
    EXPECT_EQ(run["PATH"], javaHome + "/bin:/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(environmentOf(run), json::object());
    // This needs its own check: the name does not begin with ORVENKAST_DB_, so environmentOf would
    // drop it and the comparison above would not notice it.
    EXPECT_FALSE(run["environment"].contains("ORVENKAST_LAUNCHER_BRANCH_SETUP"));
    EXPECT_TRUE(fs::is_regular_file(Paths::logs() / "ACME-client.log"));
    // The blank in the file name has to survive the request to the server and the write to disk.
    // The content is compared too, so an error page saved under the right name would fail.
    EXPECT_EQ(test::readFile(Paths::erpFolder("PROD") / "lib" / "a b.jar"), "una biblioteca");
}

TEST_F(EndToEnd, TheBundlesResourcesJoinTheCommandLine) {
    // The folder is declared before the road, so it is destroyed after it and exists for as long
    // as the road's client settings point to it.
    test::TemporaryDirectory resources;
    test::writeFile(resources / "orvenkast-macos-agent.jar", "agent");
    test::writeFile(resources / "AppIcon.icns", "icon");
    test::Road road(resources.path());
    road.publish(stays);
    storeList({implementation("ACME", DatabaseMode::noDatabase)});
    auto& model = makeModel(road, road.settings());
    startUp(model);
    EXPECT_EQ(test::finish(model.startApp(model.implementations()[0]), 60s), Outcome::quit);
    const auto runs = road.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The agent and icon options must stand before -jar: Java hands whatever follows the jar to
    // the program as arguments, so an option placed later would have no effect.
    EXPECT_EQ(runs[0]["arguments"],
              json::array({"-Xdock:name=Orvenkast ERP", "-javaagent:" + (resources / "orvenkast-macos-agent.jar").string(),
                           "-Xdock:icon=" + (resources / "AppIcon.icns").string(), "-jar", test::Road::jar().string(),
                           "ACME"}));
}

TEST_F(EndToEnd, ASystemPostgresImplementationWithItsStoredProfile) {
    test::Road road;
    road.publish(stays);
    storeList({implementation("ACME", DatabaseMode::systemPostgres), implementation("BETA", DatabaseMode::externalPostgres),
               implementation("GAMA", DatabaseMode::systemPostgres)});
    test::writeConfig("ACME", {{"branch", "3"},
                                              {"postgres.host", "db.acme.local"},
                                              {"postgres.port", "6543"},
                                              {"postgres.database", "acme_3"},
                                              {"postgres.user", "erp"},
                                              {"postgres.password", "s3creto"}});
    test::writeConfig("BETA", {{"branch", "1"},
                                              {"postgres.port", "abc"},
                                              {"postgres.database", "beta_1"},
                                              {"postgres.user", "erp"},
                                              {"postgres.password", "x"}});
    test::writeConfig("GAMA", {{"postgres.database", "gama"}, {"postgres.user", "erp"},
                                              {"postgres.password", "x"}});
    auto& first = makeModel(road, road.settings());
    startUp(first);
    EXPECT_EQ(test::finish(first.startApp(first.implementations()[0]), 60s), Outcome::quit);
    // The client is still staying at this point and is ended before the next start. Its line in
    // the record remains, which is why the runs below add up to two.
    road.endClients();
    // From here on the first model is gone, because relisted replaces the fixture's model.
    auto& second = relisted(road, road.settings());
    EXPECT_EQ(test::finish(second.startApp(second.implementations()[1]), 60s), Outcome::quit);
    const auto runs = road.runs();
    ASSERT_EQ(runs.size(), 2u);
    // The parentheses around the expected object are needed: the preprocessor does not treat
    // braces as grouping, so the commas inside would split it into further macro arguments.
    EXPECT_EQ(environmentOf(runs[0]), (json{{"ORVENKAST_DB_MODE", "SYSTEM_POSTGRES"},
                                            {"ORVENKAST_DB_HOST", "db.acme.local"},
                                            {"ORVENKAST_DB_PORT", "6543"},
                                            {"ORVENKAST_DB_NAME", "acme_3"},
                                            {"ORVENKAST_DB_USER", "erp"},
                                            {"ORVENKAST_DB_PASSWORD", "s3creto"}}));
    EXPECT_EQ(environmentOf(runs[1]), (json{{"ORVENKAST_DB_MODE", "SYSTEM_POSTGRES"},
                                            {"ORVENKAST_DB_HOST", "127.0.0.1"},
                                            {"ORVENKAST_DB_PORT", "5432"},
                                            {"ORVENKAST_DB_NAME", "beta_1"},
                                            {"ORVENKAST_DB_USER", "erp"},
                                            {"ORVENKAST_DB_PASSWORD", "x"}}))
        << "external is SYSTEM_POSTGRES too; a port that is no number is 5432";
    road.endClients();

    // Without a branch: the profile cannot be read, and no setup runs.
    auto& third = relisted(road, road.settings());
    // GAMA's profile has no branch. The start ends with an error before a client is launched, so
    // the record still holds the two earlier runs and the model is free again.
    EXPECT_EQ(test::finish(third.startApp(third.implementations()[2]), 60s), Outcome::ended);
    EXPECT_EQ(third.statusText(),
              "Error: La conexión PostgreSQL anterior no es válida: Faltan datos PostgreSQL o la sucursal no es válida.");
    EXPECT_EQ(road.runs().size(), 2u);
    EXPECT_FALSE(third.isBusy());
    // The password reaches the client through its environment, and ACME's was really used above,
    // so a launcher log that printed the profile or the environment would contain it.
    for (const auto& line : test::logMessages(LogFile::launcher())) {
        EXPECT_EQ(line.find("s3creto"), std::string::npos) << line;
    }
}

TEST_F(EndToEnd, OfflineWithJavaInstalledTheInstalledJarStarts) {
    test::Road road;
    // Java is installed here, before a model exists, and the client files go straight into the ERP
    // folder. Nothing is published, so a start that needed a download would have nothing to fetch.
    road.java->ensure({});
    road.install(stays);
    storeList({implementation("ACME", DatabaseMode::noDatabase)});
    auto settings = road.settings();
    settings.implementationCheck =
        test::checkAt(URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort())));
    auto& model = makeModel(road, settings);
    startUp(model);
    EXPECT_TRUE(Connectivity::isOffline());
    EXPECT_EQ(model.statusText(), Connectivity::offlineMessage);
    ASSERT_TRUE(model.implementations()[0]->isReady());
    EXPECT_EQ(test::finish(model.startApp(model.implementations()[0]), 60s), Outcome::quit);
    EXPECT_EQ(road.runs().size(), 1u);
    EXPECT_EQ(road.erp.requests().size(), 0u) << "nothing asked of the server";
}

TEST_F(EndToEnd, ACrashingClientShowsItsCause) {
    test::Road road;
    // The client writes three lines to its error output and exits with 1 within the start-up
    // window. The status takes the "Caused by" line rather than the first one, and drops the three
    // blanks at its end.
    road.publish(json{{"launch", json::array({{{"stderr", json::array({"Exception in thread \"main\" java.lang.Error",
                                                                          "\tat erp.Main.main(Main.java:3)",
                                                                          "Caused by: java.sql.SQLException: sin base   "})},
                                                 {"exit", 1}}})}});
    storeList({implementation("ACME", DatabaseMode::noDatabase)});
    auto& model = makeModel(road, road.settings());
    startUp(model);
    EXPECT_EQ(test::finish(model.startApp(model.implementations()[0]), 60s), Outcome::ended);
    EXPECT_EQ(model.statusText(), "ACME no pudo iniciar (código 1): Caused by: java.sql.SQLException: sin base");
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(road.quits, 0);
}

TEST_F(EndToEnd, AClientInMaintenanceEveryTimeRuns61Times) {
    test::Road road;
    // The single launch entry serves for each run, so the client exits with 42, the maintenance
    // code, every time.
    road.publish(json{{"launch", json::array({{{"exit", 42}}})}});
    storeList({implementation("ACME", DatabaseMode::noDatabase)});
    auto& model = makeModel(road, road.settings());
    startUp(model);
    EXPECT_EQ(test::finish(model.startApp(model.implementations()[0]), 300s), Outcome::ended);
    // The first run and 60 retries make 61. With a pause of 10 ms the waiting adds up to about 0.6
    // s; the long limit above leaves room for starting 61 processes.
    EXPECT_EQ(road.runs().size(), 61u);
    // The client wrote nothing to its error output, so the text closes after the code, without the
    // colon and cause that a crash shows.
    EXPECT_EQ(model.statusText(), "ACME no pudo iniciar (código 42).");
    EXPECT_FALSE(model.isBusy());
}

TEST_F(EndToEnd, AQuitDuringTheStartUpsJavaDownload) {
    test::Road road;
    // The package never comes: the download waits until it is stopped.
    road.downloads.silent("/install/" + test::javaPackageFixture().filename().string(), 600s);
    road.publish(stays);
    storeList({implementation("ACME", DatabaseMode::noDatabase)});
    auto settings = road.settings();
    // The real quit replaces the road's counter, because this test is about closing the
    // main-thread queue and ending the event loop.
    settings.quit = mainthread::quitApplication;
    auto& model = makeModel(road, settings);

    // The event loop runs as the application's would, until the quit.
    QEventLoop loop;
    // The task is kept but not waited for with test::finish: it is expected never to complete.
    auto start = model.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The quit comes once the status shows that the download has begun. The timer is stopped
        // first so that a later tick cannot quit a second time.
        if (model.statusText() == "Descargando Java 8...") {
            poll.stop();
            mainthread::quitApplication();
        }
    });
    poll.start();
    // A guard against hanging: if the status never appears, the loop ends with 1 after 60 s, which
    // the next check tells apart from the 0 of a quit.
    QTimer::singleShot(60s, &loop, [&] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0) << "the event loop ended through the quit";
    EXPECT_TRUE(mainthread::isClosed());

    // The download is stopped; what it reports later is dropped.
    EXPECT_TRUE(mainthread::Workers::shared().waitUntilIdle(30s));
    // Events still waiting are delivered now, so a late report that got through would change the
    // status text before it is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.statusText(), "Descargando Java 8...");
    EXPECT_FALSE(fs::exists(road.java->executable()));
    EXPECT_TRUE(fs::is_empty(road.temporary.path())) << "no archive left";
    EXPECT_TRUE(road.runs().empty());
    EXPECT_FALSE(start.isReady()) << "the start-up never resumes";
}

}  // namespace
}  // namespace orvenkast
