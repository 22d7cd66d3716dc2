// The start of an implementation over fakes: every stop of the failure
// table, the client's environment, the branch setup's acceptance, the branch
// database's checks, the maintenance retries, the road's one worker and a
// quit in the middle of the road.

#include <mutex>
#include <thread>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Identity/PcAccessError.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Outcome = LauncherViewModel::StartOutcome;

class StartApp : public test::ViewModelTest {
protected:
    bool diagnosed(const std::string& line) {
        const auto lines = diagnosticLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Searches the whole history, not the current text, since a line shown halfway along the road
    // is soon replaced by the next one.
    bool shown(const std::string& text) const {
        return std::find(statusHistory.begin(), statusHistory.end(), text) != statusHistory.end();
    }
    // Keeps the log lines that begin with "StartApp(" and leaves the rest. Tests compare the whole
    // list, so an extra line fails them just as a missing one does.
    std::vector<std::string> startAppLines() {
        Strings found;
        for (const auto& line : diagnosticLines()) {
            if (line.starts_with("StartApp(")) found.push_back(line);
        }
        return found;
    }
};

// One stop of the road: what is broken before the start and what must be seen after it. The
// trailing fields have defaults, so a row that logs nothing and opens no approval leaves them out.
struct Row {
    const char* name;
    DatabaseMode mode = DatabaseMode::noDatabase;
    /// Changes the fakes, the configuration or the model before the start.
    std::function<void(LauncherViewModel&, Implementation&)> setUp;
    // The exact text at the end, prefix included, since the prefix tells which stop was reached.
    std::string status;
    /// The one "StartApp(…)" line of the diagnostic log, or none.
    std::optional<std::string> diagnostic = std::nullopt;
    /// The PC approval opened: none, revoked or pending.
    std::optional<bool> approvalRevoked = std::nullopt;
};

TEST_F(StartApp, EveryStopOfTheFailureTable) {
    // With a branch in the configuration the start skips the branch setup and goes on to the
    // branch database.
    const auto branch = [](LauncherViewModel&, Implementation& impl) { writeConfig(impl.iname(), {{"branch", "3"}}); };
    // The least a stored connection needs to be accepted: a branch, a database, a user and a
    // password. Host and port are left out, and the start still gets as far as the client.
    const auto profile = [](LauncherViewModel&, Implementation& impl) {
        writeConfig(impl.iname(), {{"branch", "3"},
                                   {"postgres.database", "acme"},
                                   {"postgres.user", "erp"},
                                   {"postgres.password", "s3creto"}});
    };
    // Builds a row's `setUp` from a refusal code. Each inner closure copies the code, because it
    // runs after this call has returned.
    const auto refusal = [this](std::string code) {
        return [this, code](LauncherViewModel&, Implementation& impl) {
            writeConfig(impl.iname(), {{"branch", "3"}});
            // The refusal comes from the apply step and ends the start. An ordinary error from the
            // installation check is different: there the road goes on to the local database.
            snapshots->onApply = [code](const ImplementationKey&, const StatusCallback&) -> bool {
                throw PcAccessError(code);
            };
        };
    };
    // The unreadable-connection row leaves the configuration file unwritten, and the error names
    // its full path, so the expected text is built from the same root.
    const std::string configFile = (Paths::root() / "ACME" / "config.json").string();
    // A start that is refused, or that stops at a known condition, shows its own text and logs
    // nothing. An exception that reaches the start's general handler gives "Error: …" on screen
    // and a "StartApp(ACME) failed: …" line with the same message.
    const std::vector<Row> rows = {
        {"busy", DatabaseMode::noDatabase, [](LauncherViewModel& model, Implementation&) { model.holdBusy().keep(); },
         "La implementación todavía se está verificando."},
        {"not ready", DatabaseMode::noDatabase, [](LauncherViewModel&, Implementation& impl) { impl.setReady(false); },
         "La implementación todavía se está verificando."},
        {"start blocked", DatabaseMode::noDatabase,
         [](LauncherViewModel&, Implementation& impl) { impl.setStartBlocked(true); },
         "La implementación todavía se está verificando."},
        {"managed server not answering", DatabaseMode::managedPostgres,
         [this](LauncherViewModel&, Implementation&) {
             // Even though this step throws, it has its own text and leaves no "StartApp(" line,
             // unlike the Java step's throw further down.
             postgres->onEnsure = [](const StatusCallback&, std::stop_token) { throw LauncherError("no arranca"); };
         },
         "No se pudo iniciar PostgreSQL: no arranca"},
        {"jar missing", DatabaseMode::noDatabase,
         [this](LauncherViewModel&, Implementation&) {
             // The missing jar is reported by an empty optional, not by an exception, so there is
             // no log line.
             files->jarOf = [](const std::string&) { return std::optional<std::filesystem::path>(); };
         },
         "No se encontró el archivo de la aplicación."},
        {"stored connection unreadable", DatabaseMode::systemPostgres, {},
         "Error: La conexión PostgreSQL anterior no es válida: No existe " + configFile + ".",
         "StartApp(ACME) failed: La conexión PostgreSQL anterior no es válida: No existe " + configFile + "."},
        {"Java runtime throws", DatabaseMode::noDatabase,
         [this](LauncherViewModel&, Implementation&) {
             // Thrown while the road is on its worker; the message must come back whole to both
             // the status and the log.
             java->onEnsure = [](const StatusCallback&, std::stop_token) {
                 throw LauncherError("Java 8 no puede iniciar: roto");
             };
         },
         "Error: Java 8 no puede iniciar: roto", "StartApp(ACME) failed: Java 8 no puede iniciar: roto"},
        {"branch setup cannot start", DatabaseMode::managedPostgres,
         [this](LauncherViewModel&, Implementation&) {
             // No branch is written in this row, so the setup runs. A throw means that it could
             // not be started at all and takes the general failure path.
             clients->onSetup = []() -> JavaClient::SetupResult { throw LauncherError("java no inicia"); };
         },
         "Error: java no inicia", "StartApp(ACME) failed: java no inicia"},
        {"branch setup timed out", DatabaseMode::managedPostgres,
         [this](LauncherViewModel&, Implementation&) {
             // An empty termination stands for the time limit: there is no exit code to judge, so
             // the text says that the time ran out.
             clients->onSetup = [] { return JavaClient::SetupResult{std::nullopt, ""}; };
         },
         "No se completó la configuración de sucursal: tiempo agotado."},
        {"branch setup ended without 42", DatabaseMode::managedPostgres,
         [this](LauncherViewModel&, Implementation&) {
             // The termination holds the code and whether a signal ended the process. With a code
             // other than 42, the summary becomes the reason shown.
             clients->onSetup = [] { return JavaClient::SetupResult{JavaClient::Termination{1, false}, "Sin red"}; };
         },
         "No se completó la configuración de sucursal: Sin red"},
        {"branch setup ended by signal 42 is no 42", DatabaseMode::managedPostgres,
         [this](LauncherViewModel&, Implementation&) {
             // The number is 42, but it is a signal's number here. The acceptance must look at the
             // flag as well, or a killed setup would pass for a finished one.
             clients->onSetup = [] { return JavaClient::SetupResult{JavaClient::Termination{42, true}, "Killed"}; };
         },
         "No se completó la configuración de sucursal: Killed"},
        {"the server refused this PC: revoked", DatabaseMode::managedPostgres, refusal("PC_REVOKED"),
         "El acceso de esta PC fue revocado.",
         "StartApp(ACME): el servidor exige la credencial de la PC (PC_REVOKED)", true},
        {"the server refused this PC: pending", DatabaseMode::managedPostgres, refusal("PC_PENDING"),
         "Esta PC espera la aprobación de Velutra para descargar datos del servidor.",
         "StartApp(ACME): el servidor exige la credencial de la PC (PC_PENDING)", false},
        {"no local database", DatabaseMode::managedPostgres,
         [this, branch](LauncherViewModel& model, Implementation& impl) {
             // The branch is set so that the start gets past the setup; the missing database is
             // then what stops it.
             branch(model, impl);
             snapshots->exists = false;
         },
         "La base local de esta sucursal todavía no existe: se necesita conexión con el servidor para descargarla la "
         "primera vez."},
        {"no local database after a failed server check", DatabaseMode::managedPostgres,
         [this, branch](LauncherViewModel& model, Implementation& impl) {
             branch(model, impl);
             snapshots->exists = false;
             // The failed check alone would not end the start. With no local database to fall back
             // on, its error becomes the status in place of the need-a-connection text of the row
             // above, and it is logged as well.
             snapshots->onInstallationChange = [](const ImplementationKey&, const StatusCallback&) -> bool {
                 throw LauncherError("El snapshot descargado no coincide con su SHA-256.");
             };
         },
         "No se pudo preparar la base local: El snapshot descargado no coincide con su SHA-256.",
         "StartApp(ACME): snapshot omitido, se usa la base local: El snapshot descargado no coincide con su SHA-256."},
        {"client exited within the window with a summary", DatabaseMode::systemPostgres,
         [this, profile](LauncherViewModel& model, Implementation& impl) {
             profile(model, impl);
             // Plays a client that ends within the launch window with code 1 and a summary; the
             // summary follows the code after a colon.
             clients->launches = {test::FakeClients::exited(1, "Caused by: java.sql.SQLException: x")};
         },
         "ACME no pudo iniciar (código 1): Caused by: java.sql.SQLException: x"},
        {"client exited without a summary", DatabaseMode::noDatabase,
         [this](LauncherViewModel&, Implementation&) { clients->launches = {test::FakeClients::exited(-1)}; },
         "ACME no pudo iniciar (código -1)."},
        {"client ended by a signal shows its number", DatabaseMode::noDatabase,
         [this](LauncherViewModel&, Implementation&) { clients->launches = {test::FakeClients::exited(9, "", true)}; },
         "ACME no pudo iniciar (código 9)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The order matters: first the process-wide state, then new fakes, then the model built
        // over them. The rows change hooks on these same objects, so a fake exchanged after the
        // model exists would not be the one it uses.
        test::resetProcessState();
        java = std::make_shared<test::FakeJavaRuntime>();
        postgres = std::make_shared<test::FakeManagedPostgres>();
        files = std::make_shared<test::FakeApplicationFiles>();
        clients = std::make_shared<test::FakeClients>();
        snapshots = std::make_shared<test::FakeSnapshots>();
        auto& model = makeModel();
        const auto acme = implementation("ACME", "PROD", row.mode);
        listReady({acme});
        // Runs after the list was made ready, so a row that takes readiness away or blocks the
        // start has the last word. The check is needed because one row gives an empty function,
        // and calling that throws.
        if (row.setUp) row.setUp(model, *acme);
        const Outcome outcome = test::finish(model.startApp(acme));
        EXPECT_EQ(outcome, Outcome::ended);
        EXPECT_EQ(model.statusText(), row.status);
        // A row without a diagnostic expects an empty list, so a stray "StartApp(" line fails it.
        EXPECT_EQ(startAppLines(), row.diagnostic ? Strings{*row.diagnostic} : Strings{});
        // The "busy" row keeps a hold that nobody gives back, so there the model rightly stays
        // busy.
        if (std::string(row.name) != "busy") {
            EXPECT_FALSE(model.isBusy());
        }
        EXPECT_EQ(quits, 0);
        // Asserted, not just expected: the lines below reach into the approval, which must exist
        // by then.
        ASSERT_EQ(model.pcApproval().has_value(), row.approvalRevoked.has_value());
        if (row.approvalRevoked) {
            // PC_REVOKED opens the approval as revoked (true) and PC_PENDING as pending (false),
            // both for the implementation that was being started.
            EXPECT_EQ(model.pcApproval()->revoked, *row.approvalRevoked);
            EXPECT_EQ(model.pcApproval()->target, acme);
            EXPECT_FALSE(model.pcApproval()->id.empty());
        }
        // Lets queued work end while this row's fakes are still in place.
        test::settle();
    }
}

TEST_F(StartApp, NothingSelectedOrTheSelectionGone) {
    auto& model = makeModel();
    // A null argument means the selected implementation; with nothing selected there is none to
    // start.
    test::finish(model.startApp(nullptr));
    EXPECT_EQ(model.statusText(), "Seleccione una implementación");
    const auto acme = implementation("ACME");
    listReady({acme});
    // An id that matches nothing in the list counts as no selection, with the same text.
    model.setSelection("PROD/nadie");
    test::finish(model.startApp(nullptr));
    EXPECT_EQ(model.statusText(), "Seleccione una implementación");
    model.setSelection("PROD/acme");
    EXPECT_EQ(test::finish(model.startApp(nullptr)), Outcome::quit) << "the selected one starts";
}

TEST_F(StartApp, AClientThatCannotStartIsTheFailurePath) {
    // Throws from the launch itself, as when the process cannot be created. That is another path
    // than a client that started and then exited with a code.
    class Throwing : public test::FakeClients {
    public:
        LaunchResult launch(const Run&, std::chrono::milliseconds) const override {
            throw LauncherError("No se pudo iniciar java: Permiso denegado");
        }
    };
    auto settings = this->settings();
    // Put into this test's own settings before the model is made; the fixture's usual client fake
    // is not used here.
    settings.clients = std::make_shared<Throwing>();
    auto& model = makeModel(settings);
    const auto acme = implementation("ACME");
    listReady({acme});
    test::finish(model.startApp(acme));
    EXPECT_EQ(model.statusText(), "Error: No se pudo iniciar java: Permiso denegado");
    // The launch error keeps its own message after the prefix and is logged once.
    EXPECT_EQ(startAppLines(), Strings{"StartApp(ACME) failed: No se pudo iniciar java: Permiso denegado"});
    EXPECT_FALSE(model.isBusy());
}

TEST_F(StartApp, TheClientsEnvironmentPerMode) {
    struct Case {
        const char* name;
        DatabaseMode mode;
        // An empty value means that the launcher itself has no PATH.
        std::optional<std::string> launcherPath;
        std::string port;
        Environment expected;
    };
    // Read once, which holds because the loop below replaces the client fake but not the Java one.
    const std::string home = java->home.string();
    // The port is left out here since it is the one database value that changes between rows.
    const Environment database = {
        {"ORVENKAST_DB_MODE", "SYSTEM_POSTGRES"}, {"ORVENKAST_DB_HOST", "db.local"}, {"ORVENKAST_DB_NAME", "acme"},
        {"ORVENKAST_DB_USER", "erp"},             {"ORVENKAST_DB_PASSWORD", "s3creto"},
    };
    // Takes the base by value, so adding the database entries leaves `plain` as it was for the
    // next row.
    const auto with = [&](Environment base, std::string port) {
        for (const auto& [key, value] : database) base[key] = value;
        base["ORVENKAST_DB_PORT"] = port;
        return base;
    };
    // Java's own directory goes before the launcher's PATH, so a plain `java` finds this runtime
    // ahead of one installed on the system.
    const Environment plain = {{"JAVA_HOME", home}, {"PATH", home + "/bin:/usr/local/bin:/usr/bin"}};
    // The configuration is the same in all rows but for the port, so the mode decides. The first
    // two rows must not get the database values although they are written there, and the external
    // mode is told to the client as SYSTEM_POSTGRES. The port "abc" becomes 5432, and a missing
    // PATH becomes "/usr/bin:/bin" behind Java's directory.
    const std::vector<Case> cases = {
        {"noDatabase", DatabaseMode::noDatabase, "/usr/local/bin:/usr/bin", "6543", plain},
        {"managed", DatabaseMode::managedPostgres, "/usr/local/bin:/usr/bin", "6543", plain},
        {"system", DatabaseMode::systemPostgres, "/usr/local/bin:/usr/bin", "6543", with(plain, "6543")},
        {"external, the same mode text", DatabaseMode::externalPostgres, "/usr/local/bin:/usr/bin", "6543",
         with(plain, "6543")},
        {"a port that is no number is 5432", DatabaseMode::systemPostgres, "/usr/local/bin:/usr/bin", "abc",
         with(plain, "5432")},
        {"no PATH", DatabaseMode::noDatabase, std::nullopt, "6543",
         {{"JAVA_HOME", home}, {"PATH", home + "/bin:/usr/bin:/bin"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetProcessState();
        // A new fake for each row, so that its list of runs starts empty and one run means this
        // row's.
        clients = std::make_shared<test::FakeClients>();
        auto settings = this->settings();
        // The launcher without a PATH still has another variable, HOME, so its environment is not
        // simply empty. The expected maps do not list HOME.
        settings.environment = c.launcherPath ? Environment{{"PATH", *c.launcherPath}} : Environment{{"HOME", "/x"}};
        auto& model = makeModel(settings);
        const auto acme = implementation("ACME", "PROD", c.mode);
        listReady({acme});
        writeConfig("ACME", {{"branch", "3"},
                             {"postgres.host", "db.local"},
                             {"postgres.port", c.port},
                             {"postgres.database", "acme"},
                             {"postgres.user", "erp"},
                             {"postgres.password", "s3creto"}});
        EXPECT_EQ(test::finish(model.startApp(acme)), Outcome::quit);
        const auto runs = clients->runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_FALSE(runs[0].setup);
        // The maps are compared whole: a variable too many, such as a password in managed mode,
        // fails just like a missing one.
        EXPECT_EQ(runs[0].environment, c.expected);
        // The client is watched for 3 s; the branch setup, which waits for a person, gets 600 s.
        EXPECT_EQ(runs[0].limit, 3s);
        EXPECT_EQ(runs[0].jar, "/erp/target/orvenkast-erp-client.jar");
        test::settle();
    }
    // The password never reaches a log line.
    for (const auto& line : diagnosticLines()) EXPECT_EQ(line.find("s3creto"), std::string::npos) << line;
}

TEST_F(StartApp, ASystemImplementationWithoutABranchStopsAtTheProfileBeforeAnySetup) {
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::systemPostgres);
    listReady({acme});
    // The connection values are all there and the branch alone is missing, so it is the branch
    // that makes the profile invalid.
    writeConfig("ACME", {{"postgres.database", "acme"}, {"postgres.user", "erp"}, {"postgres.password", "x"}});
    test::finish(model.startApp(acme));
    EXPECT_EQ(model.statusText(),
              "Error: La conexión PostgreSQL anterior no es válida: Faltan datos PostgreSQL o la sucursal no es válida.");
    // A managed start without a branch would open the setup; here the profile is checked earlier
    // and ends the start, so not even the setup runs.
    EXPECT_TRUE(clients->runs().empty());
}

TEST_F(StartApp, AnUnusableDatabaseNameRunsTheSetupAndThenLaunches) {
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::externalPostgres);
    listReady({acme});
    // The profile reads (the last "branch" wins there); the first "branch",
    // which names the local database, is no number.
    writeConfig("ACME", {{"branch", "x"},
                         {"branch", "3"},
                         {"postgres.database", "acme"},
                         {"postgres.user", "erp"},
                         {"postgres.password", "x"}});
    // The start goes on after the setup although the configuration still holds the unusable first
    // value.
    EXPECT_EQ(test::finish(model.startApp(acme)), Outcome::quit);
    const auto runs = clients->runs();
    // Two runs are needed before both can be looked at: the setup first, then the client.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].setup);
    EXPECT_EQ(runs[0].limit, 600s);
    EXPECT_EQ(runs[0].environment, runs[1].environment) << "built once, before the setup";
    EXPECT_FALSE(runs[1].setup);
    EXPECT_TRUE(snapshots->calls().empty()) << "no branch database for an external one";
    // Looked up in the history, because the launch's own line has replaced it by the end.
    EXPECT_TRUE(shown("Configure la sucursal para este equipo..."));
}

TEST_F(StartApp, ANoDatabaseImplementationNeverTouchesBranches) {
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    listReady({acme});
    EXPECT_EQ(test::finish(model.startApp(acme)), Outcome::quit);
    EXPECT_EQ(clients->runs().size(), 1u);
    // None of the three branch and server services is asked, so this mode works without any of
    // them.
    EXPECT_TRUE(snapshots->calls().empty());
    EXPECT_EQ(branchChange->reuseCalls, 0);
    EXPECT_EQ(postgres->ensureCalls, 0);
    // The whole history in order. The empty entry is the validation's line being cleared after an
    // unchanged sync, before the launch text takes its place.
    EXPECT_EQ(statusHistory, (Strings{"Verificando dependencias...", "Verificando...", "", "Iniciando ACME..."}));
}

TEST_F(StartApp, AManagedStartWithItsBranchDatabase) {
    // A message from the reuse step is no failure: it is shown, logged without the word "failed",
    // and the road goes on.
    branchChange->reuseMessage = "No se encontró la base anterior; se descargará la de la sucursal actual.";
    // Reports its own progress line and returns true, which says that the installation on the
    // server has changed.
    snapshots->onInstallationChange = [](const ImplementationKey&, const StatusCallback& status) {
        status("El servidor restauró esta implementación con datos nuevos. Descargando la copia actualizada...");
        return true;
    };
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    listReady({acme});
    writeConfig("ACME", {{"branch", "3"}});
    EXPECT_EQ(test::finish(model.startApp(acme)), Outcome::quit);
    // The installation is checked before the apply, and the local database is looked for last,
    // when both have had their chance to bring it.
    EXPECT_EQ(snapshots->calls(), (Strings{"installation ACME", "apply ACME", "exists ACME"}));
    EXPECT_EQ(startAppLines(), Strings{"StartApp(ACME): " + *branchChange->reuseMessage});
    // Each service's line stands where its step ran: the reuse message comes before the server's
    // line, and both before the launch.
    EXPECT_EQ(statusHistory, (Strings{"Verificando dependencias...", "Verificando...", "",
                                      "Preparando la base local de la sucursal...", *branchChange->reuseMessage,
                                      "El servidor restauró esta implementación con datos nuevos. Descargando la copia "
                                      "actualizada...",
                                      "Iniciando ACME..."}));
    EXPECT_EQ(postgres->ensureCalls, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(model.isBusy()) << "nothing after the quit, no busy off";
}

TEST_F(StartApp, JavasLinesComeBeforeTheManagedServersWait) {
    // Both have work: the Java runtime is made sure of first, then the start
    // waits for the managed server, whether it comes up or not.
    struct Case {
        // `server` plays the managed server's ensure, and `history` is the whole list of status
        // lines expected from the start.
        const char* name;
        std::function<void(const StatusCallback&, std::stop_token)> server;
        Strings history;
    };
    const Strings java8 = {"Verificando dependencias...", "Descargando Java 8...", "Instalando Java 8..."};
    // Works on a copy of the three common lines, so each case adds its own ending to the same
    // beginning.
    const auto after = [&java8](Strings rest) {
        Strings history = java8;
        history.insert(history.end(), rest.begin(), rest.end());
        return history;
    };
    const std::string starting = "Iniciando PostgreSQL (tras un apagado inesperado puede tardar unos minutos)...";
    const std::string unprepared = "No se pudo preparar PostgreSQL (sin espacio). Se continuará con las actualizaciones.";
    // In the first case the empty line right after the start-up text is that text being cleared
    // once the server answers. In the second each of the two tries writes its download line and
    // the could-not-prepare line, then the start gives up: 3 + 2 + 2 + 1 = 8 lines, with no
    // "Verificando..." because the road stops at the server.
    const std::vector<Case> cases = {
        {"the server comes up",
         [starting](const StatusCallback& status, std::stop_token) {
             status("Descargando PostgreSQL...");
             status(starting);
         },
         after({"Descargando PostgreSQL...", starting, "", "Verificando...", "",
                "Preparando la base local de la sucursal...", "Iniciando ACME..."})},
        {"the server does not come up, twice",
         [](const StatusCallback& status, std::stop_token) {
             status("Descargando PostgreSQL...");
             throw LauncherError("sin espacio");
         },
         after({"Descargando PostgreSQL...", unprepared, "Descargando PostgreSQL...", unprepared,
                "No se pudo iniciar PostgreSQL: sin espacio"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetProcessState();
        java = std::make_shared<test::FakeJavaRuntime>();
        postgres = std::make_shared<test::FakeManagedPostgres>();
        // Two progress lines, so a server line that came too early would be seen between or ahead
        // of them.
        java->onEnsure = [](const StatusCallback& status, std::stop_token) {
            status("Descargando Java 8...");
            status("Instalando Java 8...");
        };
        postgres->onEnsure = c.server;
        auto& model = makeModel();
        // The history belongs to the fixture and still holds the last case's lines; it is emptied
        // after the model is made, so just this start is recorded.
        statusHistory.clear();
        const auto acme = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
        listReady({acme});
        writeConfig("ACME", {{"branch", "3"}});
        test::finish(model.startApp(acme));
        EXPECT_EQ(statusHistory, c.history);
        test::settle();
    }
}

TEST_F(StartApp, AServerCheckErrorSkipsTheNeedCheckAndTheStartGoesOn) {
    // An ordinary failure of the server check, not a refusal of this PC, so it must not end the
    // start.
    snapshots->onInstallationChange = [](const ImplementationKey&, const StatusCallback&) -> bool {
        throw LauncherError("HTTP 502 en http://erp/get-initials/ACME. Respuesta: sin detalle en la respuesta");
    };
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    listReady({acme});
    writeConfig("ACME", {{"branch", "3"}});
    EXPECT_EQ(test::finish(model.startApp(acme)), Outcome::quit);
    // Without the failure "apply ACME" would stand between these two. The apply is skipped, since
    // the server could not be asked, and the database already here is enough.
    EXPECT_EQ(snapshots->calls(), (Strings{"installation ACME", "exists ACME"}));
    EXPECT_TRUE(shown("No se pudo consultar el servidor; se inicia con la base local."));
}

TEST_F(StartApp, TheBranchSetupsAcceptance) {
    struct Case {
        const char* name;
        JavaClient::SetupResult result;
        bool accepted;
        std::string status;
    };
    // The codes are read the other way round from the usual habit: 42 means done and 0 does not. A
    // summary is added after a colon; when it is empty, the text closes with a full stop instead.
    const std::vector<Case> cases = {
        {"42 is accepted", {JavaClient::Termination{42, false}, "listo"}, true, ""},
        {"0 with a summary is refused", {JavaClient::Termination{0, false}, "Se canceló"}, false,
         "No se completó la configuración de sucursal: Se canceló"},
        {"0 without is refused", {JavaClient::Termination{0, false}, ""}, false,
         "No se completó la configuración de sucursal."},
        {"the time ran out", {std::nullopt, ""}, false, "No se completó la configuración de sucursal: tiempo agotado."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetProcessState();
        clients = std::make_shared<test::FakeClients>();
        snapshots = std::make_shared<test::FakeSnapshots>();
        const auto result = c.result;
        clients->onSetup = [result] { return result; };
        auto& model = makeModel();
        const auto acme = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
        listReady({acme});
        const Outcome outcome = test::finish(model.startApp(acme));
        EXPECT_EQ(outcome, c.accepted ? Outcome::quit : Outcome::ended);
        // An accepted setup goes on to the launch, whose own text then stands in the status, so
        // the row's text is compared for a refusal alone.
        if (!c.accepted) {
            EXPECT_EQ(model.statusText(), c.status);
        }
        const auto runs = clients->runs();
        ASSERT_FALSE(runs.empty());
        EXPECT_TRUE(runs[0].setup);
        // An accepted setup gives two runs, the setup and the client; a refused one stops after
        // the first.
        EXPECT_EQ(runs.size(), c.accepted ? 2u : 1u);
        EXPECT_EQ(!snapshots->calls().empty(), c.accepted) << "the branch database only after an accepted setup";
        test::settle();
    }
}

TEST_F(StartApp, MaintenanceTwiceThenRunningGivesThreeLaunchesAndAQuit) {
    // The launches are played in order. An exit with 42 from the client means maintenance, while
    // the same code from the branch setup means success.
    clients->launches = {test::FakeClients::exited(42), test::FakeClients::exited(42), test::FakeClients::running()};
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    listReady({acme});
    std::optional<Outcome> outcome;
    // Started without waiting for its end, because the test has to move the clock by hand while
    // the start is pausing.
    auto start = test::awaitInto(model.startApp(acme), &outcome);
    for (int pause = 0; pause < 2; ++pause) {
        // The pending timer is the sign that the client has exited and the pause has begun; moving
        // the clock earlier would pass the pause by.
        ASSERT_TRUE(test::runUntil([&] { return timers.pending() == 1; }));
        EXPECT_EQ(model.statusText(), "La implementación está en mantenimiento. Esperando para reintentar…");
        EXPECT_TRUE(model.isBusy() && acme->isStartBlocked()) << "busy while it pauses";
        timers.advance(4999ms);
        test::settle();
        // One millisecond short of the 5 s there must be no new launch yet: the count is 1 in the
        // first pause and 2 in the second.
        EXPECT_EQ(clients->launchCount(), static_cast<std::size_t>(pause + 1));
        timers.advance(1ms);
    }
    ASSERT_TRUE(test::runUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::quit);
    EXPECT_EQ(clients->launchCount(), 3u);
    EXPECT_EQ(quits, 1);
    // Taken before the queue is drained, so a late status line would make the two sizes differ.
    const std::size_t written = statusHistory.size();
    test::settle();
    EXPECT_EQ(statusHistory.size(), written) << "nothing is written after the quit";
    EXPECT_EQ(model.statusText(), "Iniciando ACME...");
    EXPECT_TRUE(model.isBusy());
}

TEST_F(StartApp, AClientInMaintenanceEveryTimeRuns61Times) {
    // One scripted exit serves all the launches of this test, so the client is in maintenance each
    // time.
    clients->launches = {test::FakeClients::exited(42, "en mantenimiento")};
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    listReady({acme});
    // The pauses run on the manual timers, so the test does not really wait for them.
    EXPECT_EQ(finishPassingTime(model.startApp(acme)), Outcome::ended);
    // One first try and 60 retries make 61 launches with 60 pauses between them; at 5 s each, that
    // is 300 s of pausing before the start gives up.
    EXPECT_EQ(clients->launchCount(), 61u);
    EXPECT_EQ(timers.requested(), std::vector<std::chrono::milliseconds>(60, 5s));
    EXPECT_EQ(java->ensureCalls, 61) << "each retry repeats every step";
    EXPECT_EQ(files->synced().size(), 61u);
    // When the retries are used up, code 42 is reported like any other failed start, with the
    // client's summary.
    EXPECT_EQ(model.statusText(), "ACME no pudo iniciar (código 42): en mantenimiento");
    EXPECT_FALSE(model.isBusy());
    // The block must be lifted along with the busy state, or the implementation could not be
    // started again.
    EXPECT_FALSE(acme->isStartBlocked());
}

TEST_F(StartApp, AStartWhileAnotherRunsIsRefused) {
    test::Gate gate;
    // Holds the first start in its Java step, so it is surely still running when the second is
    // asked for.
    java->onEnsure = [&gate](const StatusCallback&, std::stop_token stop) { gate.wait(stop); };
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    const auto beta = implementation("BETA");
    listReady({acme, beta});
    std::optional<Outcome> first;
    auto running = test::awaitInto(model.startApp(acme), &first);
    ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
    // The block falls on the other implementations too, not just on the one being started.
    EXPECT_TRUE(beta->isStartBlocked());
    EXPECT_EQ(test::finish(model.startApp(beta)), Outcome::ended);
    EXPECT_EQ(model.statusText(), "La implementación todavía se está verificando.");
    gate.open();
    ASSERT_TRUE(test::runUntil([&] { return first.has_value(); }));
    // Counted after the first start has ended: the refused one was not kept for later.
    EXPECT_EQ(clients->launchCount(), 1u);
}

// Which service of the road was called on which thread, in call order.
class ThreadRecord {
public:
    // Both lists grow under one lock, so entry i of the calls and entry i of the threads belong to
    // the same call. The id is the caller's, which is why the fakes must note from inside the
    // service.
    void note(std::string call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
        threads_.push_back(std::this_thread::get_id());
    }
    // Gives back a copy made under the lock, so the caller can go through it while calls may still
    // be coming.
    Strings calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard guard(mutex_);
        return threads_;
    }

private:
    // Mutable so that the const readers can take the lock as well.
    mutable std::mutex mutex_;
    Strings calls_;
    std::vector<std::thread::id> threads_;
};

TEST_F(StartApp, TheWholeRoadRunsOnOneWorkerThread) {
    class RecordingBranchChange : public test::FakeBranchChange {
    public:
        explicit RecordingBranchChange(ThreadRecord& record) : record_(record) {}
        // Notes the call and then answers as the plain fake does, so recording does not change the
        // road.
        std::optional<std::string> reuseDatabaseIfRequested(const ImplementationKey& key) const noexcept override {
            record_.note("reuse");
            return FakeBranchChange::reuseDatabaseIfRequested(key);
        }

    private:
        ThreadRecord& record_;
    };
    class RecordingSnapshots : public test::FakeSnapshots {
    public:
        explicit RecordingSnapshots(ThreadRecord& record) : record_(record) {}
        // This service has no hook to note from, just a value to answer with, hence the subclass.
        bool localDatabaseExists(const ImplementationKey& key) override {
            record_.note("exists");
            return FakeSnapshots::localDatabaseExists(key);
        }

    private:
        ThreadRecord& record_;
    };
    class RecordingClients : public test::FakeClients {
    public:
        explicit RecordingClients(ThreadRecord& record) : record_(record) {}
        LaunchResult launch(const Run& run, std::chrono::milliseconds window) const override {
            record_.note("launch");
            return FakeClients::launch(run, window);
        }

    private:
        ThreadRecord& record_;
    };
    ThreadRecord record;
    // Exchanged before the model is made, so that it works with the recording versions.
    branchChange = std::make_shared<RecordingBranchChange>(record);
    snapshots = std::make_shared<RecordingSnapshots>(record);
    clients = std::make_shared<RecordingClients>(record);
    java->onEnsure = [&record](const StatusCallback&, std::stop_token) { record.note("java"); };
    files->onSync = [&record](const ImplementationKey&, const StatusCallback&) {
        record.note("sync");
        return ApplicationFiles::Outcome::unchanged();
    };
    files->jarOf = [&record](const std::string&) {
        record.note("jar");
        // A jar must be given here, or the road would end at this step and the later ones would
        // not be recorded.
        return std::optional<std::filesystem::path>("/erp/target/orvenkast-erp-client.jar");
    };
    // The setup writes the branch, as the client does, so the branch
    // database follows.
    clients->onSetup = [&record] {
        // The setup runs because no branch has been written beforehand.
        record.note("setup");
        test::writeConfig("ACME", {{"branch", "3"}});
        return JavaClient::SetupResult{JavaClient::Termination{42, false}, ""};
    };
    // Answering false says that nothing has changed; the apply step is still asked afterwards, as
    // the expected order shows.
    snapshots->onInstallationChange = [&record](const ImplementationKey&, const StatusCallback&) {
        record.note("installation");
        return false;
    };
    snapshots->onApply = [&record](const ImplementationKey&, const StatusCallback&) {
        record.note("apply");
        return false;
    };
    auto& model = makeModel();
    const auto acme = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    listReady({acme});
    EXPECT_EQ(test::finish(model.startApp(acme)), Outcome::quit);

    // The full road of a managed start that needs its setup, in nine calls. A step that moved, was
    // doubled or was left out shows up here, before the threads are looked at.
    EXPECT_EQ(record.calls(),
              (Strings{"java", "sync", "jar", "setup", "reuse", "installation", "apply", "exists", "launch"}));
    const auto threads = record.threads();
    ASSERT_FALSE(threads.empty());
    EXPECT_NE(threads.front(), std::this_thread::get_id()) << "nothing of the road on the main thread";
    // Each call is compared with the first one's thread. The main thread is ruled out just above,
    // so equality places the whole road on one worker.
    for (std::size_t call = 0; call < threads.size(); ++call) {
        EXPECT_EQ(threads[call], threads.front()) << record.calls()[call] << " on a thread of its own";
    }
}

TEST_F(StartApp, AQuitDuringTheRoadEndsItBeforeTheClientStarts) {
    // Each row holds the road in one step until the quit, then ends that
    // step as a service may at a stop: done anyway, or failed; the road must
    // not go on to the client, nor log the stop as a failed start.
    struct Case {
        // `hold` puts the blocking hook into the fakes that exist at that moment, so it must be
        // called after they are renewed.
        const char* name;
        DatabaseMode mode;
        std::function<void(test::Gate&)> hold;
    };
    const std::vector<Case> cases = {
        {"the Java runtime, done just as the quit came", DatabaseMode::noDatabase,
         [this](test::Gate& gate) {
             // Waits without the stop token, so the step outlasts the stop request and then
             // returns as if all had gone well. The road itself must notice the stop before it
             // takes the next step.
             java->onEnsure = [&gate](const StatusCallback&, std::stop_token) { gate.wait(); };
         }},
        {"the Java runtime, stopped", DatabaseMode::noDatabase,
         [this](test::Gate& gate) {
             // The same step, this time ending with the cancellation. It must not be treated like
             // the Java errors that are shown and logged as a failed start.
             java->onEnsure = [&gate](const StatusCallback&, std::stop_token) {
                 gate.wait();
                 throw CancellationError();
             };
         }},
        {"the files' sync, whose failure never ends a start", DatabaseMode::noDatabase,
         [this](test::Gate& gate) {
             // An ordinary sync error becomes a status line and the start goes on. A cancellation
             // that took that path would reach the client, so it must be told apart.
             files->onSync = [&gate](const ImplementationKey&, const StatusCallback&) -> ApplicationFiles::Outcome {
                 gate.wait();
                 throw CancellationError();
             };
         }},
        {"the server checks, whose failure never ends a start", DatabaseMode::managedPostgres,
         [this](test::Gate& gate) {
             // The same danger at the server checks: an ordinary error there falls back to the
             // local database and launches.
             snapshots->onInstallationChange = [&gate](const ImplementationKey&, const StatusCallback&) -> bool {
                 gate.wait();
                 throw CancellationError();
             };
         }},
        // The road waits for the main thread's answer, which the closed
        // queue never brings: the stop request alone ends the wait.
        {"the managed server, done just as the quit came", DatabaseMode::managedPostgres,
         [this](test::Gate& gate) {
             postgres->onEnsure = [&gate](const StatusCallback&, std::stop_token) { gate.wait(); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetProcessState();
        // The row before has closed the door and asked the workers to stop. Both must be undone,
        // or this start would be stopped before it reached its step.
        mainthread::reopenForTesting();
        mainthread::Workers::shared().resetForTesting();
        java = std::make_shared<test::FakeJavaRuntime>();
        postgres = std::make_shared<test::FakeManagedPostgres>();
        files = std::make_shared<test::FakeApplicationFiles>();
        clients = std::make_shared<test::FakeClients>();
        snapshots = std::make_shared<test::FakeSnapshots>();
        // Declared before the hook that keeps a reference to it, and alive until the workers are
        // idle.
        test::Gate gate;
        c.hold(gate);
        auto& model = makeModel();
        const auto acme = implementation("ACME", "PROD", c.mode);
        listReady({acme});
        // With a branch set, the managed rows go on to the server checks and are not caught by the
        // branch setup.
        writeConfig("ACME", {{"branch", "3"}});
        std::optional<Outcome> outcome;
        auto start = test::awaitInto(model.startApp(acme), &outcome);
        // The road must be inside the held step before the quit, or the row would test a start
        // that had not got that far.
        ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));

        // The launcher's quit: the door closes, every worker is asked to stop.
        mainthread::closeDoor();
        mainthread::Workers::shared().requestStopAll();
        gate.open();
        // The checks below are about things that must not happen, so the workers have to be
        // finished before they mean anything.
        ASSERT_TRUE(mainthread::Workers::shared().waitUntilIdle(20s));
        // Gives whatever still lies in Qt's queue one chance to run, so a resumption that got past
        // the closed door would be seen.
        QCoreApplication::processEvents();

        EXPECT_TRUE(clients->runs().empty()) << "no client after the quit";
        EXPECT_EQ(startAppLines(), Strings{}) << "nothing of this start is told after the quit";
        EXPECT_FALSE(outcome.has_value()) << "the start never resumes";
        // The quit came from outside the start, which must not ask for one of its own.
        EXPECT_EQ(quits, 0);
    }
}

}  // namespace
}  // namespace orvenkast
