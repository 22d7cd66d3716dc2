/*
 * Builds psql command lines and runs them as child processes. Both forms of query and admin end in
 * run, and databaseSize reaches it through query; run checks the tool and the database name, adds
 * the connection and the password, and turns a signal or a non-zero exit into a LauncherError. A
 * client holds just the psql path and the connection, which no call changes, so calls share no
 * state of their own. SQL text is passed on as given: whoever puts a value or a name into it must
 * quote it first with literal or identifier.
 */
#include "Services/Runtimes/PostgresClient.hpp"

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast {

PostgresConnection PostgresConnection::managed() {
    return PostgresConnection{AppConfig::postgresPort, std::string(AppConfig::postgresSuperuser),
                              std::string(AppConfig::postgresPassword())};
}

ProcessOptions postgresToolOptions(std::string operation, std::chrono::milliseconds timeout, bool captureOutput,
                                   Environment overlay) {
    ProcessOptions options;
    // Covers an inherited PGPASSWORD as well; the one that run supplies comes in through the
    // overlay.
    options.removeInherited = {"PG*"};
    if (!overlay.empty()) options.environment = std::move(overlay);
    options.timeout = timeout;
    options.operation = std::move(operation);
    options.captureOutput = captureOutput;
    return options;
}

PostgresClient::PostgresClient(std::filesystem::path psql, PostgresConnection connection)
    : psql_(std::move(psql)), connection_(std::move(connection)) {}

// Goes by the text alone: "a=b" counts although PostgreSQL would allow it as a database name.
bool PostgresClient::isConnectionString(std::string_view database) {
    return database.find('=') != std::string_view::npos || text::startsWith(database, "postgresql://") ||
           text::startsWith(database, "postgres://");
}

namespace {

// Doubling the quote keeps it inside the quoted text: with a single quote, a'b becomes 'a''b', and
// an empty value becomes just the two quotes. Backslashes pass through unchanged.
std::string quoted(std::string_view value, char quote) {
    std::string result(1, quote);
    for (const char c : value) {
        if (c == quote) result += quote;
        result += c;
    }
    result += quote;
    return result;
}

}  // namespace

std::string PostgresClient::literal(std::string_view value) { return quoted(value, '\''); }

std::string PostgresClient::identifier(std::string_view name) { return quoted(name, '"'); }

ProcessResult PostgresClient::run(std::string_view database, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds timeout, std::string_view operation,
                                  const Environment& environment) const {
    // Looked up at each run, because a client may be made before the server is installed.
    if (!isExecutableFile(psql_)) {
        throw LauncherError("No se encontró psql en la instalación administrada de PostgreSQL.");
    }
    // psql takes such a --dbname as a whole connection string that overrides
    // --host and --port, and PGPASSWORD would follow it there.
    if (isConnectionString(database)) throw LauncherError("Nombre de base de datos inválido.");

    std::vector<std::string> all{"--host",     "127.0.0.1",          "--port",
                                 text::fromInteger(connection_.port), "--username", connection_.superuser,
                                 "--dbname",   std::string(database), "--no-psqlrc"};
    all.insert(all.end(), arguments.begin(), arguments.end());

    Environment overlay = environment;
    // Set after the caller's variables are copied, so a PGPASSWORD among them is overwritten.
    overlay["PGPASSWORD"] = connection_.password;
    ProcessResult result =
        ProcessRunner::runBlocking(psql_, all, postgresToolOptions(std::string(operation), timeout, true, overlay));
    // A process ended by a signal has no exit status of its own, so this is settled before
    // exitCode is looked at.
    if (result.terminatedBySignal) {
        throw LauncherError(std::string(operation) + " falló: psql terminó por la señal " +
                            text::fromInteger(result.signalNumber) + ".");
    }
    if (result.exitCode != 0) throw LauncherError(std::string(operation) + " falló: " + result.errorSummary());
    return result;
}

std::string PostgresClient::query(std::string_view database, std::string_view sql) const {
    // Without --quiet, a statement such as INSERT would put its command tag into the returned
    // text; the list form below suppresses that.
    const ProcessResult result = run(database, {"--tuples-only", "--no-align", "--command", std::string(sql)},
                                     std::chrono::seconds(120), "La consulta a PostgreSQL");
    // psql ends each row with a line break; "1\n" has to become "1" for comparisons such as the
    // one in databaseSize.
    return text::trim(result.standardOutput);
}

std::string PostgresClient::query(std::string_view database, const std::vector<std::string>& statements) const {
    // Quiet: the tags of statements that return no rows stay out of the rows.
    std::vector<std::string> arguments{"--tuples-only", "--no-align", "--quiet", "--set", "ON_ERROR_STOP=1"};
    for (const auto& statement : statements) {
        arguments.push_back("--command");
        arguments.push_back(statement);
    }
    return text::trim(run(database, arguments, std::chrono::seconds(120), "La consulta a PostgreSQL").standardOutput);
}

void PostgresClient::admin(std::string_view sql) const {
    // All of the text goes into one --command, which the server runs as one transaction when it
    // holds several statements. CREATE or DROP DATABASE cannot run that way beside another
    // statement; use the list form for that.
    run("postgres", {"--set", "ON_ERROR_STOP=1", "--command", std::string(sql)}, std::chrono::seconds(300),
        "La administración de PostgreSQL");
}

void PostgresClient::admin(const std::vector<std::string>& statements, const Environment& environment) const {
    // Without ON_ERROR_STOP psql would go on after a failed --command and exit by the result of
    // the last one, hiding the earlier failure from run.
    std::vector<std::string> arguments{"--set", "ON_ERROR_STOP=1"};
    for (const auto& statement : statements) {
        arguments.push_back("--command");
        arguments.push_back(statement);
    }
    run("postgres", arguments, std::chrono::seconds(300), "La administración de PostgreSQL", environment);
}

std::int64_t PostgresClient::databaseSize(std::string_view name) const {
    const std::string quoted = literal(name);
    // pg_database_size fails for an unknown name, so existence is asked first. The name is
    // compared as a string literal, hence with its exact capitals.
    const std::string exists =
        query("postgres", "SELECT CASE WHEN EXISTS (SELECT FROM pg_database WHERE datname=" + quoted +
                              ") THEN 1 ELSE 0 END;");
    if (exists != "1") return 0;
    return text::toInteger<std::int64_t>(query("postgres", "SELECT pg_database_size(" + quoted + ");")).value_or(0);
}

}  // namespace orvenkast
