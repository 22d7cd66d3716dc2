// The managed server and the psql client against a real PostgreSQL 15: the
// package packed from Debian's binaries, served over loopback, installed,
// initialised, started and queried exactly as on a user's machine.
//
// initdb and the server refuse root: scripts/test.sh runs these tests as an
// unprivileged user that may use Debian's socket folder /var/run/postgresql.

#include <gtest/gtest.h>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "RuntimeTestSupport.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "System/SystemSupport.hpp"
#include "Support/Launcher/ManagedServerTest.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/RealPostgres.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LiveProcess;

// The path has to begin with the /install/ prefix that SetUp serves, and its last part has to be
// the name of a file in the package's folder.
constexpr const char* packagePath = "/install/postgresql-macos-universal.tar.gz";

// Real waits against the real server, with a fixed date for the names of
// data folders moved aside.
class SystemTimeWithWallClockAt : public Clock {
public:
    explicit SystemTimeWithWallClockAt(std::chrono::system_clock::time_point wall) : wall_(wall) {}
    // Only the wall clock is fixed. Timeouts and waits for the server use the system clock, since
    // a frozen steady clock would never reach a deadline.
    std::chrono::steady_clock::time_point now() const override { return Clock::system()->now(); }
    std::chrono::system_clock::time_point wallNow() const override { return wall_; }
    void sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const override {
        Clock::system()->sleep(duration, stop);
    }

private:
    std::chrono::system_clock::time_point wall_;
};

// A managed server in a root of its own, on a free port, installed from the
// package served by a loopback download server; stopped at the end.
class RealPostgres : public test::RealPostgresTest {
protected:
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked before going on here.
    void SetUp() override {
        test::RealPostgresTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(test::postgresPackageFixture())) << test::postgresPackageFixture();
        server_.serveFolder("/install/", test::postgresPackageFixture().parent_path());
    }

    // A root where the package is already installed (unpacked here, not
    // downloaded), without a cluster.
    ManagedPostgres& installedServer(std::optional<ManagedPostgres::Settings> settings = std::nullopt) {
        // The settings are moved into the server, so the root is read back from the server
        // afterwards. With the package unpacked there, ensure has nothing to download and goes on
        // to make the cluster.
        ManagedPostgres& postgres = settings ? makeServer(std::move(*settings)) : makeServer();
        test::installPostgresPackage(postgres.settings().root);
        return postgres;
    }

    // Starts from the built-in settings and replaces what would touch the machine or the network:
    // the root, the port, the download address and the temporary folder. The folder belongs to
    // this test alone, so whatever is left in it came from the installation.
    ManagedPostgres::Settings settingsFor(const fs::path& root) {
        ManagedPostgres::Settings settings = ManagedPostgres::Settings::builtIn();
        settings.root = root;
        settings.connection.port = freePort();
        settings.packageURL = server_.url(packagePath);
        settings.temporaryDirectory = temporary_.path();
        return settings;
    }

    // The root is copied first because the settings are moved away on the next line. The vector
    // holds pointers, so a returned reference stays valid when later servers make the vector grow.
    ManagedPostgres& makeServer(ManagedPostgres::Settings settings) {
        const fs::path root = settings.root;
        servers_.push_back(std::make_unique<ManagedPostgres>(std::move(settings)));
        stopAtEnd(root / "pgsql" / "bin" / "pg_ctl", root / "data");
        return *servers_.back();
    }
    ManagedPostgres& makeServer() { return makeServer(settingsFor(newRoot("postgres"))); }

    // Stops the server through pg_ctl, outside the ManagedPostgres object, so the next ensure has
    // to find out by itself that it is down.
    static void stop(ManagedPostgres& postgres) {
        const fs::path root = postgres.settings().root;
        stopServer(root / "pgsql" / "bin" / "pg_ctl", root / "data");
    }

    std::vector<std::string> statusLines_;
    // The callback refers to the fixture and appends to statusLines_, which is not cleared between
    // calls.
    StatusCallback recordStatus() {
        return [this](std::string line) { statusLines_.push_back(std::move(line)); };
    }

    // Members are destroyed in reverse order, so the ManagedPostgres objects go before the
    // download server and the folders their settings point to.
    test::TemporaryDirectory directory_;
    test::TemporaryDirectory temporary_;
    test::LoopbackServer server_;
    std::vector<std::unique_ptr<ManagedPostgres>> servers_;
};

// Lists folders as well as files. A folder that does not exist gives an empty list and no
// exception, so an emptiness check on the result holds for an absent folder and for an empty one.
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        files.push_back(it->path());
    }
    return files;
}

// The root starts with no package and no cluster, so a single ensure has to download, install,
// initialise and start.
TEST_F(RealPostgres, TheWholeRoadFromNothing) {
    ManagedPostgres& postgres = makeServer();
    const fs::path root = postgres.settings().root;
    postgres.ensure(recordStatus());

    // Status lines in order: the download and its progress, then the rest.
    ASSERT_GE(statusLines_.size(), 5u);
    EXPECT_EQ(statusLines_.front(), "Descargando PostgreSQL...");
    // This line divides the list: progress lines come before it, the fixed steps from it on. The
    // smallest valid list has five lines: the download, one progress line and three steps.
    const auto installing = std::find(statusLines_.begin(), statusLines_.end(), "Instalando PostgreSQL...");
    // A fatal check, because the loop and the ranges below would run past the end without this
    // line.
    ASSERT_NE(installing, statusLines_.end());
    for (auto line = statusLines_.begin() + 1; line != installing; ++line) {
        EXPECT_TRUE(line->starts_with("Descargando:   ")) << *line;
    }
    EXPECT_GT(installing - statusLines_.begin(), 1) << "at least one progress line";
    EXPECT_TRUE(std::prev(installing)->ends_with("(100.0%)")) << *std::prev(installing);
    EXPECT_EQ(std::vector<std::string>(installing, statusLines_.end()),
              (std::vector<std::string>{"Instalando PostgreSQL...", "Inicializando ambiente PostgreSQL...",
                                        "Iniciando PostgreSQL (tras un apagado inesperado puede tardar unos minutos)..."}));

    // The server answers, with the cluster's settings.
    EXPECT_TRUE(postgres.isReady());
    // The client comes from the server object and so uses its port and password.
    const PostgresClient client = postgres.client();
    EXPECT_TRUE(client.query("postgres", "SHOW server_version;").starts_with("15.")) << client.query("postgres", "SHOW server_version;");
    // The order shows that the Spanish rules are in use: Á sorts with a, and ñ is a letter of its
    // own after n. By bytes the result would be avión,nube,zeta,Ángel,Ñandú.
    EXPECT_EQ(client.query("postgres",
                           "SELECT string_agg(w, ',' ORDER BY w) FROM (VALUES ('zeta'), ('Ñandú'), ('avión'), ('Ángel'), "
                           "('nube')) AS t(w);"),
              "Ángel,avión,nube,Ñandú,zeta");
    // The first field is the locale provider, where "i" means ICU. The ICU locale, the libc
    // collation and the encoding follow.
    EXPECT_EQ(client.query("postgres",
                           "SELECT datlocprovider::text || '|' || daticulocale || '|' || datcollate || '|' || "
                           "pg_encoding_to_char(encoding) FROM pg_database WHERE datname = 'postgres';"),
              "i|es-MX|es_MX.UTF-8|UTF8");
    // Only the password differs from the working connection, so the error shows that the server
    // checks passwords on loopback too.
    PostgresConnection wrong = postgres.settings().connection;
    wrong.password = "not-the-password";
    EXPECT_THROW(PostgresClient(postgres.psql(), wrong).query("postgres", "SELECT 1;"), LauncherError);

    // What the installation left: the package's tools, not its docs, headers,
    // extra tools or data folder; no archive and no extraction folder.
    EXPECT_TRUE(postgres.isInstallationComplete());
    EXPECT_TRUE(filesBelow(temporary_.path()).empty());
    EXPECT_FALSE(fs::exists(root / "install.tmp"));
    EXPECT_TRUE(filesBelow(root / "pgsql" / "doc").empty());
    EXPECT_TRUE(filesBelow(root / "pgsql" / "include").empty());
    EXPECT_FALSE(fs::exists(root / "pgsql" / "pgAdmin 4"));
    EXPECT_FALSE(fs::exists(root / "pgsql" / "stackbuilder"));
    EXPECT_FALSE(fs::exists(root / "data" / "README")) << "the package's data folder is not installed";

    // The password reached no log line, no command line and no file of the cluster.
    const std::string password(AppConfig::postgresPassword());
    // The option that names the password file is logged once, with its value masked.
    EXPECT_EQ(test::diagnosticCount("--pwfile=[REDACTED]"), 1u);
    EXPECT_EQ(test::diagnosticCount(password), 0u);
    // The walk covers the whole root, so it includes the server's log and the cluster's own tables
    // beside the installed tools.
    for (const auto& file : filesBelow(root)) {
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(test::readFile(file).find(password), std::string::npos) << file;
        }
    }
}

// Takes one server through running, stopped and started again, and tells the steps apart by how
// many process starts the log gained.
TEST_F(RealPostgres, RunningAndStoppedServers) {
    ManagedPostgres& postgres = installedServer();
    postgres.ensure([](std::string) {});

    // Running: one pg_isready and not a word.
    const std::size_t probes = test::diagnosticCount("START La verificación de PostgreSQL");
    postgres.ensure(recordStatus());
    EXPECT_TRUE(statusLines_.empty());
    EXPECT_EQ(test::diagnosticCount("START La verificación de PostgreSQL"), probes + 1);

    // Stopped: no download, no initdb; pg_ctl with its ten arguments.
    stop(postgres);
    // Confirms that the server is really down; otherwise the next ensure would return early and
    // the checks on its start would fail.
    EXPECT_FALSE(postgres.isReady());
    // Both counts are taken after the first ensure, which ran initdb and pg_ctl itself. Only what
    // the second ensure adds is compared.
    const std::size_t initdbs = test::diagnosticCount("START La inicialización de PostgreSQL");
    const std::size_t starts = test::diagnosticCount("START El inicio de PostgreSQL");
    postgres.ensure(recordStatus());
    EXPECT_TRUE(postgres.isReady());
    // Zero for the whole test, as the package was unpacked locally and the first ensure had no
    // need of the download server either.
    EXPECT_EQ(server_.requests().size(), 0u);
    EXPECT_EQ(test::diagnosticCount("START La inicialización de PostgreSQL"), initdbs);
    const fs::path root = postgres.settings().root;
    const std::string port = std::to_string(postgres.settings().connection.port);
    // The log joins the arguments with spaces, so "-o -p <port>" is two arguments: -o and one text
    // that pg_ctl hands on to the server. That makes ten: -D, the folder, -l, the log, -o, its
    // text, -w, -t, 180 and start.
    EXPECT_EQ(test::diagnosticCount("START El inicio de PostgreSQL: " + (root / "pgsql/bin/pg_ctl").string() + " -D " +
                                    (root / "data").string() + " -l " + (root / "postgres.log").string() + " -o -p " +
                                    port + " -w -t 180 start"),
              2u) << "the first start and this one, with the same ten arguments";
    EXPECT_EQ(test::diagnosticCount("START El inicio de PostgreSQL"), starts + 1);
}

// Each case leaves a postmaster.pid whose first line does not name a server of this root. ensure
// has to remove it and start, although two of the process IDs belong to live processes.
TEST_F(RealPostgres, ReplacesAStaleLockFileAndStarts) {
    ManagedPostgres& postgres = installedServer();
    postgres.ensure([](std::string) {});
    const fs::path root = postgres.settings().root;
    const fs::path lock = root / "data" / "postmaster.pid";

    struct Case {
        const char* name;
        // Live processes are handed to the caller's list, which keeps them running until the case
        // ends. Held inside the callback, they would be gone before ensure looked at them.
        std::function<std::string(std::vector<std::unique_ptr<LiveProcess>>&)> firstLine;
    };
    // The program is called postgres but lies outside the managed root, so neither a live process
    // nor its name is enough to take the lock as valid.
    const fs::path outside = directory_ / "older-installation" / "bin" / "postgres";
    const Case cases[] = {
        {"a dead process", [](auto&) { return std::to_string(test::deadProcessID()); }},
        {"a live sleep",
         [&](auto& processes) {
             processes.push_back(LiveProcess::sleepingCopy(directory_ / "sleep"));
             return std::to_string(processes.back()->pid());
         }},
        {"a live postgres outside the root",
         [&](auto& processes) {
             processes.push_back(LiveProcess::sleepingCopy(outside));
             return std::to_string(processes.back()->pid());
         }},
        {"an unreadable first line", [](auto&) { return std::string("no es un número"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server has to be down before the file is written: a clean stop removes
        // postmaster.pid, and would take the planted one with it. The first case stops the server
        // started above, each later one the server of the case before.
        stop(postgres);
        // The planted file follows PostgreSQL's layout: process ID, data folder, start time, port
        // and socket folder, one per line. Only the first line changes between the cases.
        std::vector<std::unique_ptr<LiveProcess>> processes;
        // The lock file a crashed server leaves, naming some other process.
        test::writeFile(lock, c.firstLine(processes) + "\n" + (root / "data").string() + "\n1700000000\n" +
                                  std::to_string(postgres.settings().connection.port) + "\n/var/run/postgresql\n");
        const std::size_t removed = test::diagnosticCount("postmaster.pid obsoleto eliminado.");
        EXPECT_NO_THROW(postgres.ensure([](std::string) {}));
        EXPECT_EQ(test::diagnosticCount("postmaster.pid obsoleto eliminado."), removed + 1);
        EXPECT_TRUE(postgres.isReady());
        // Goes further than the readiness probe: it logs in and runs a statement on the restarted
        // cluster.
        EXPECT_EQ(postgres.client().query("postgres", "SELECT 1;"), "1");
    }
}

TEST_F(RealPostgres, MakesANewClusterBesideADataFolderThatIsNone) {
    struct Case {
        const char* name;
        bool hiddenFile;
    };
    // initdb refuses a folder that is not empty, and a single hidden file is enough for that. Such
    // a folder has to be moved aside first, while an empty one can be used where it is.
    const Case cases[] = {{"a folder holding only a hidden file", true}, {"an empty folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own root, postgres-hidden or postgres-empty, so a folder moved aside
        // in one cannot be seen by the other.
        auto settings = settingsFor(directory_ / ("postgres-" + std::string(c.hiddenFile ? "hidden" : "empty")));
        // The fixed time makes the new name predictable: 1,700,000,000 seconds after the epoch
        // gives data.failed-1700000000.
        settings.clock = std::make_shared<SystemTimeWithWallClockAt>(std::chrono::system_clock::time_point(1'700'000'000s));
        // Passed as a copy, so settings.root can still be read on the next line.
        ManagedPostgres& postgres = installedServer(settings);
        const fs::path root = settings.root;
        fs::create_directories(root / "data");
        if (c.hiddenFile) test::writeFile(root / "data" / ".DS_Store", "x");

        postgres.ensure([](std::string) {});
        EXPECT_TRUE(postgres.isReady());
        EXPECT_TRUE(fs::exists(root / "data" / "PG_VERSION"));
        // The hidden file is kept in the renamed folder and not deleted. In the empty case no such
        // folder may appear at all.
        EXPECT_EQ(fs::exists(root / "data.failed-1700000000" / ".DS_Store"), c.hiddenFile);
        EXPECT_EQ(fs::exists(root / "data.failed-1700000000"), c.hiddenFile);
    }
}

TEST_F(RealPostgres, ClientQueriesAndAdministers) {
    ManagedPostgres& postgres = installedServer();
    postgres.ensure([](std::string) {});
    const PostgresClient client = postgres.client();

    // No rows give an empty string and no error, so a caller cannot tell them from a single empty
    // value.
    EXPECT_EQ(client.query("postgres", "SELECT 1 WHERE false;"), "");
    EXPECT_EQ(client.query("postgres", "SELECT 42;"), "42");
    // Unaligned output puts "|" between columns and a newline between rows; the newline after the
    // last row is trimmed.
    EXPECT_EQ(client.query("postgres", "SELECT 1, 2;"), "1|2");
    EXPECT_EQ(client.query("postgres", "SELECT 1 UNION ALL SELECT 2;"), "1\n2");

    client.admin("CREATE DATABASE sucursal_7;");
    // An existing database has a size above zero. The checks further down expect 0, not an error,
    // for a name that does not exist.
    EXPECT_GT(client.databaseSize("sucursal_7"), 0);
    EXPECT_EQ(client.query("sucursal_7", "SELECT current_database();"), "sucursal_7");

    // A quote stays inside the literal: one query, answered "no such database".
    const std::size_t queries = test::diagnosticCount("START La consulta a PostgreSQL");
    // Pasted in without escaping, this name would close the literal and add a condition that
    // matches sucursal_7, giving a size above zero. With its quote doubled it is just the name of
    // no database.
    EXPECT_EQ(client.databaseSize("x' OR datname='sucursal_7"), 0);
    EXPECT_EQ(test::diagnosticCount("START La consulta a PostgreSQL"), queries + 1);

    // admin stops at the first failing statement and names it.
    try {
        // Both statements travel in one --command, so the server drops the second once the
        // division fails. The size of 0 for nunca below confirms that it was not created.
        client.admin("SELECT 1/0; CREATE DATABASE nunca;");
        ADD_FAILURE() << "no error";
    } catch (const LauncherError& error) {
        EXPECT_TRUE(error.message().starts_with("La administración de PostgreSQL falló: ")) << error.message();
        EXPECT_NE(error.message().find("división por cero"), std::string::npos) << error.message();
    }
    EXPECT_EQ(client.databaseSize("nunca"), 0);

    try {
        // The name x passes the client's own check, so this refusal comes from the server and
        // carries its Spanish text after the name of the operation.
        client.query("x", "SELECT 1;");
        ADD_FAILURE() << "no error";
    } catch (const LauncherError& error) {
        EXPECT_TRUE(error.message().starts_with("La consulta a PostgreSQL falló: ")) << error.message();
        EXPECT_NE(error.message().find("no existe la base de datos «x»"), std::string::npos) << error.message();
    }
}

}  // namespace
}  // namespace orvenkast
