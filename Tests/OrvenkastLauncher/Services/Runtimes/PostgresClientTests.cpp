// What the psql client hands to psql, with a fake psql that records it. The
// answers of a real server are in RealPostgres/.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "Foundation/Errors.hpp"
#include "RuntimeTestSupport.hpp"
#include "Services/Runtimes/PostgresClient.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using test::FakeInstallation;

// The password holds a quote character, which a shell or a quoting step on the way to psql would
// alter. The tests expect it back unchanged in the environment psql sees.
PostgresConnection testConnection() { return PostgresConnection{25005, "orvenkast", "s3cr3t'pw"}; }

// The fake psql writes the PG* variables it was given to a file, so the test compares both what
// psql gets as arguments and what it gets as environment, for query and then for admin.
TEST(PostgresClient, RunsPsqlWithTheFixedConnectionAndThePasswordOnlyInItsEnvironment) {
    FakeInstallation installation;
    const fs::path environment = installation.folder() / "environment";
    // Each run overwrites the file, and sorting makes its line order fixed. The answer is printed
    // with a space on both sides and a newline after it.
    installation.writeTool("psql", "env | grep '^PG' | sort > '" + environment.string() + "'\necho ' 42 '");
    // Inherited PG* variables would send psql (and the password) elsewhere.
    setenv("PGHOSTADDR", "127.0.0.2", 1);
    setenv("PGSERVICE", "other", 1);
    setenv("PGPASSWORD", "inherited", 1);
    const PostgresClient client(installation.root() / "pgsql" / "bin" / "psql", testConnection());

    // The spaces and the newline around 42 are gone: query returns the output trimmed.
    EXPECT_EQ(client.query("sucursal_1", "SELECT 42;"), "42");
    // The order of the arguments is part of the check. --tuples-only and --no-align leave the bare
    // value in the output, without headers or padding.
    EXPECT_EQ(installation.arguments("psql"),
              (std::vector<std::string>{"--host", "127.0.0.1", "--port", "25005", "--username", "orvenkast", "--dbname",
                                        "sucursal_1", "--no-psqlrc", "--tuples-only", "--no-align", "--command",
                                        "SELECT 42;"}));
    // This is the whole list of PG* variables: the two inherited ones are absent and the inherited
    // password is replaced. Passing --host would not be enough, because libpq connects to
    // PGHOSTADDR when it is set, whatever the host name says.
    EXPECT_EQ(test::readFile(environment), "PGPASSWORD=s3cr3t'pw\n");

    client.admin("DROP DATABASE x;");
    // admin takes no database name and connects to postgres. It sets ON_ERROR_STOP in place of the
    // two output options, as its result is not read here.
    EXPECT_EQ(installation.arguments("psql"),
              (std::vector<std::string>{"--host", "127.0.0.1", "--port", "25005", "--username", "orvenkast", "--dbname",
                                        "postgres", "--no-psqlrc", "--set", "ON_ERROR_STOP=1", "--command",
                                        "DROP DATABASE x;"}));
    EXPECT_EQ(test::diagnosticCount("s3cr3t"), 0u);
    // setenv changed the environment of the whole test process, which later tests share.
    unsetenv("PGHOSTADDR");
    unsetenv("PGSERVICE");
    unsetenv("PGPASSWORD");
}

TEST(PostgresClient, RefusesBeforeRunningAnything) {
    struct Case {
        const char* name;
        const char* database;
        bool installed;
        const char* message;
    };
    const Case cases[] = {
        {"no psql", "postgres", false, "No se encontró psql en la instalación administrada de PostgreSQL."},
        {"a connection string", "host=127.0.0.2 dbname=postgres", true, "Nombre de base de datos inválido."},
        {"a bare option", "sslmode=disable", true, "Nombre de base de datos inválido."},
        {"a postgresql URI", "postgresql://127.0.0.2/postgres", true, "Nombre de base de datos inválido."},
        {"a postgres URI", "postgres://otro", true, "Nombre de base de datos inválido."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInstallation installation;
        // The fake succeeds, so a name that slipped through would end in "no error" and in a
        // recorded call.
        if (c.installed) installation.writeTool("psql", "exit 0");
        const PostgresClient client(installation.root() / "pgsql" / "bin" / "psql", testConnection());
        // The log may already hold starts from earlier queries, so the count is compared with this
        // one and not with zero.
        const std::size_t starts = test::diagnosticCount("START La consulta a PostgreSQL");
        try {
            client.query(c.database, "SELECT 1;");
            ADD_FAILURE() << "no error";
        } catch (const LauncherError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_TRUE(installation.calls().empty());
        EXPECT_EQ(test::diagnosticCount("START La consulta a PostgreSQL"), starts) << "no process started";
    }
    // A directory where psql should be is no executable either.
    FakeInstallation installation;
    // The path exists here, so a check for existence alone would accept it.
    fs::create_directories(installation.root() / "pgsql" / "bin" / "psql");
    EXPECT_THROW(PostgresClient(installation.root() / "pgsql" / "bin" / "psql").query("postgres", "SELECT 1;"),
                 LauncherError);
}

TEST(PostgresClient, NamesTheOperationAndPsqlsOwnErrorWhenItFails) {
    FakeInstallation installation;
    // psql reports a failed connection on standard error and exits with 2. The fake does the same,
    // with a text outside ASCII.
    installation.writeTool("psql", "echo 'psql: error: FATAL:  no existe la base de datos «x»' >&2\nexit 2");
    const PostgresClient client(installation.root() / "pgsql" / "bin" / "psql", testConnection());
    try {
        client.query("x", "SELECT 1;");
        ADD_FAILURE() << "no error";
    } catch (const LauncherError& error) {
        // The message is the name of the operation followed by psql's standard error, without its
        // final newline.
        EXPECT_EQ(error.message(), "La consulta a PostgreSQL falló: psql: error: FATAL:  no existe la base de datos «x»");
    }
    try {
        client.admin("SELECT 1;");
        ADD_FAILURE() << "no error";
    } catch (const LauncherError& error) {
        EXPECT_TRUE(error.message().starts_with("La administración de PostgreSQL falló: ")) << error.message();
    }
}

// Three sources compete for a variable: the inherited environment, the caller's list and the
// client itself. PGOPTIONS shows that the caller wins over the inherited value, PGPASSWORD that
// the client wins over the caller.
TEST(PostgresClient, AddsTheCallersVariablesButKeepsItsOwnPassword) {
    FakeInstallation installation;
    const fs::path environment = installation.folder() / "environment";
    installation.writeTool("psql", "env | grep '^PG' | sort > '" + environment.string() + "'");
    setenv("PGOPTIONS", "-c inherited=1", 1);
    const PostgresClient client(installation.root() / "pgsql" / "bin" / "psql", testConnection());
    client.run("postgres", {"--file", "x.sql"}, std::chrono::seconds(5), "La restauración",
               {{"PGOPTIONS", "-c client_min_messages=warning"}, {"PGPASSWORD", "not this one"}});
    EXPECT_EQ(test::readFile(environment), "PGOPTIONS=-c client_min_messages=warning\nPGPASSWORD=s3cr3t'pw\n");
    unsetenv("PGOPTIONS");
}

// CREATE DATABASE and DROP DATABASE cannot run inside a transaction block, and psql sends the text
// of one --command as a single request, which the server runs as one transaction. Each statement
// therefore needs a --command of its own.
TEST(PostgresClient, SeveralStatementsRunAsCommandsOfOnePsql) {
    FakeInstallation installation;
    installation.writeTool("psql", "exit 0");
    const PostgresClient client(installation.root() / "pgsql" / "bin" / "psql", testConnection());
    client.admin(std::vector<std::string>{"DROP DATABASE IF EXISTS \"a\";", "CREATE DATABASE \"a\";"});
    // The fake records a name for each run, so a single entry means both statements shared one
    // process.
    EXPECT_EQ(installation.calls(), (std::vector<std::string>{"psql"}));
    EXPECT_EQ(installation.arguments("psql"),
              (std::vector<std::string>{"--host", "127.0.0.1", "--port", "25005", "--username", "orvenkast", "--dbname",
                                        "postgres", "--no-psqlrc", "--set", "ON_ERROR_STOP=1", "--command",
                                        "DROP DATABASE IF EXISTS \"a\";", "--command", "CREATE DATABASE \"a\";"}));
}

TEST(PostgresClient, APsqlEndedByASignalIsNoExitCode) {
    FakeInstallation installation;
    // $$ is the process ID of the script's own shell, so the fake ends by signal 9 and leaves no
    // exit code to report.
    installation.writeTool("psql", "kill -9 $$");
    const PostgresClient client(installation.root() / "pgsql" / "bin" / "psql", testConnection());
    EXPECT_EQ(test::thrownError([&] { client.query("postgres", "SELECT 1;"); }),
              "LauncherError: La consulta a PostgreSQL falló: psql terminó por la señal 9.");
}

TEST(PostgresClient, QuotesANameAsOneIdentifier) {
    struct Case {
        const char* name;
        const char* identifier;
    };
    // The name is quoted even when it looks plain: without quotes PostgreSQL would fold Acme_1 to
    // acme_1 and reject 9x. A double quote inside is doubled, so a"b becomes "a""b", while a
    // single quote stays as it is.
    const Case cases[] = {
        {"sucursal_1", "\"sucursal_1\""},
        {"Acme_1", "\"Acme_1\""},
        {"9x", "\"9x\""},
        {"a\"b", "\"a\"\"b\""},
        {"o'brien", "\"o'brien\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(PostgresClient::identifier(c.name), c.identifier) << c.name;
}

TEST(PostgresClient, QuotesANameAsOneLiteral) {
    struct Case {
        const char* value;
        const char* literal;
    };
    // Here the single quote is the one doubled. The third value starts with one, which gives three
    // in a row: the opening quote and the doubled one. The rest then stays text and cannot end the
    // literal.
    const Case cases[] = {
        {"sucursal_1", "'sucursal_1'"},
        {"o'brien", "'o''brien'"},
        {"'; DROP DATABASE x; --", "'''; DROP DATABASE x; --'"},
        {"", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(PostgresClient::literal(c.value), c.literal) << c.value;
}

}  // namespace
}  // namespace orvenkast
