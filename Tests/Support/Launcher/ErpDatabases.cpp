/*
 * Builds small ERP databases with generated rows, dumps them and packs the dumps into archives.
 * SQL goes through a PostgresClient, while pg_dump and tar run as child processes whose failures
 * become LauncherError. A snapshot chains the other operations: it creates a source database,
 * dumps it, drops it and packs the file. The objects hold only connection details, so the
 * databases and roles themselves live in the cluster and outlast them.
 */
#include "Support/Launcher/ErpDatabases.hpp"

#include <algorithm>
#include <atomic>

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Platform/Tools.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string number(std::int64_t value) { return text::fromInteger(value); }

}  // namespace

// Takes pg_dump from the managed server's own package, so the dump tool and the server come from
// the same installation.
ErpDatabases::ErpDatabases(const ManagedPostgres& server)
    : client_(server.client()),
      pgDump_(server.settings().root / "pgsql" / "bin" / "pg_dump"),
      connection_(server.settings().connection) {}

// The connection details are given twice: once to the client for SQL and once to connection_,
// which dump() uses to build pg_dump's arguments.
ErpDatabases::ErpDatabases(const InstalledPostgres& server)
    : client_(InstalledPostgres::binaries() / "psql",
              PostgresConnection{server.port(), std::string(InstalledPostgres::superuser),
                                 std::string(InstalledPostgres::superuserPassword)}),
      pgDump_(InstalledPostgres::binaries() / "pg_dump"),
      connection_{server.port(), std::string(InstalledPostgres::superuser),
                  std::string(InstalledPostgres::superuserPassword)} {}

void ErpDatabases::create(const std::string& database, const ErpData& data) const {
    const std::string owner = PostgresClient::identifier("user" + data.implementation);
    const std::string ownerName = PostgresClient::literal("user" + data.implementation);
    // Dropping first lets a test reuse a name without rows from an earlier run.
    drop(database);
    // Roles belong to the cluster, not to a database, so this one survives drop() and may already
    // exist. CREATE ROLE has no IF NOT EXISTS, hence the block. The name is needed in two forms: a
    // literal to compare with rolname and an identifier to create.
    client_.admin("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname=" + ownerName + ") THEN CREATE ROLE " +
                  owner + "; END IF; END$$;");
    // CREATE DATABASE can't run inside a transaction block, so it is a call of its own, and the
    // tables need a new connection to the database it makes.
    client_.admin("CREATE DATABASE " + PostgresClient::identifier(database) + ";");

    const std::string branch = number(data.branch);
    std::string sql = "CREATE TABLE public.ov_branch (id bigint PRIMARY KEY, name text NOT NULL, "
                      "deleted boolean NOT NULL DEFAULT false);"
                      "INSERT INTO public.ov_branch VALUES (" + branch + ", " + PostgresClient::literal(data.marker) +
                      ", " + (data.branchDeleted ? "true" : "false") + ");";
    // With the default data this makes five rows: three sent ones with tserverid 1 to 3, one
    // unsent row of branch 2 and the deleted one. A count of 0 adds nothing, because
    // generate_series(1, 0) is empty. Sent rows of the other branch are numbered on from `sent`:
    // with sent = 100 and otherBranchSent = 2 they get 101 and 102, so the two branches share no
    // server id.
    if (data.transactionTable) {
        sql += "CREATE TABLE public.ov_transaction (id bigserial PRIMARY KEY, branch bigint NOT NULL, "
               "tserverid bigint NOT NULL DEFAULT 0, deleted boolean NOT NULL DEFAULT false, "
               "tsent boolean NOT NULL DEFAULT false, payload text);"
               "INSERT INTO public.ov_transaction (branch, tserverid, deleted, tsent, payload) SELECT " + branch +
               ", g, false, true, 'sent ' || g FROM generate_series(1, " + number(data.sent) + ") AS g;"
               "INSERT INTO public.ov_transaction (branch, tserverid, deleted, payload) SELECT " + branch +
               ", 0, false, 'pending ' || g FROM generate_series(1, " + number(data.pending) + ") AS g;"
               "INSERT INTO public.ov_transaction (branch, tserverid, deleted, tsent, payload) SELECT " +
               number(data.branch + 1) + ", " + number(data.sent) + " + g, false, true, 'another branch sent ' || g "
               "FROM generate_series(1, " + number(data.otherBranchSent) + ") AS g;"
               "INSERT INTO public.ov_transaction (branch, tserverid, deleted, payload) SELECT " +
               number(data.branch + 1) + ", 0, false, 'another branch' FROM generate_series(1, " +
               number(data.otherBranchPending) + ") AS g;"
               "INSERT INTO public.ov_transaction (branch, tserverid, deleted, payload) VALUES (" + branch +
               ", 0, true, 'deleted');";
    }
    if (data.mobileSchema) {
        sql += "CREATE SCHEMA mobile; CREATE TABLE mobile.device (id integer PRIMARY KEY, token text);"
               "INSERT INTO mobile.device VALUES (1, 'device');";
    }
    // Each body is three MD5 hex strings, 96 characters, computed from the row number, so the same
    // count gives the same contents in every run.
    if (data.fillerRows > 0) {
        sql += "CREATE TABLE public.ov_payload (id bigint PRIMARY KEY, body text);"
               "INSERT INTO public.ov_payload SELECT g, md5(g::text) || md5((g * 7)::text) || md5((g * 13)::text) "
               "FROM generate_series(1, " + number(data.fillerRows) + ") AS g;";
    }
    // Ownership comes after all the CREATE statements and repeats their conditions, since altering
    // a table that was not created would fail the whole command. ov_payload is not reassigned and
    // stays with the connecting superuser.
    if (data.ownerAndGrants) {
        sql += "ALTER TABLE public.ov_branch OWNER TO " + owner + ";";
        if (data.transactionTable) {
            sql += "ALTER TABLE public.ov_transaction OWNER TO " + owner + ";"
                   "GRANT SELECT ON public.ov_transaction TO PUBLIC;";
        }
        if (data.mobileSchema) {
            sql += "ALTER SCHEMA mobile OWNER TO " + owner + "; ALTER TABLE mobile.device OWNER TO " + owner + ";";
        }
        sql += "GRANT ALL ON public.ov_branch TO " + owner + ";";
    }
    // psql sends a single --command string as one request, which the server runs as one
    // transaction. An error in any statement therefore leaves the new database without tables, not
    // half filled.
    client_.run(database, {"--set", "ON_ERROR_STOP=1", "--quiet", "--command", sql}, 600s, "Datos de prueba");
}

void ErpDatabases::dump(const std::string& database, const fs::path& file) const {
    const PostgresConnection& connection = connection_;
    // The password travels in PGPASSWORD, which keeps it off the command line, and --no-password
    // makes pg_dump fail at once instead of waiting at a prompt when that isn't accepted.
    const ProcessResult result = ProcessRunner::runBlocking(
        pgDump_,
        {"--host", "127.0.0.1", "--port", text::fromInteger(connection.port), "--username", connection.superuser,
         "--no-password", "--format=plain", "--file", file.string(), database},
        postgresToolOptions("pg_dump de prueba", 600s, true, {{"PGPASSWORD", connection.password}}));
    if (result.exitCode != 0 || result.terminatedBySignal) throw LauncherError("pg_dump falló: " + result.errorSummary());
}

void ErpDatabases::snapshot(const ErpData& data, const fs::path& archive) const {
    // The counter is shared by all instances in the process and is atomic, so parallel snapshots
    // get different source names: erp_source_0, then erp_source_1.
    static std::atomic<int> sources{0};
    const std::string source = "erp_source_" + number(sources++);
    const TemporaryDirectory folder;
    create(source, data);
    const std::string name = data.implementation + ".sql";
    dump(source, folder / name);
    drop(source);
    // Passing the bare file name puts "acme.sql" at the top of the archive, without the temporary
    // folder's path.
    pack(archive, folder.path(), {name});
}

void ErpDatabases::pack(const fs::path& archive, const fs::path& folder, const std::vector<std::string>& members) {
    // -C must come before the members, as tar applies it to the names that follow.
    std::vector<std::string> arguments{"-czf", archive.string(), "-C", folder.string()};
    arguments.insert(arguments.end(), members.begin(), members.end());
    ProcessOptions options;
    options.timeout = 600s;
    options.operation = "tar de prueba";
    const ProcessResult result = ProcessRunner::runBlocking(ToolTable::builtIn().tar, arguments, options);
    if (result.exitCode != 0 || result.terminatedBySignal) throw LauncherError("tar falló: " + result.errorSummary());
}

std::string ErpDatabases::marker(const std::string& database) const {
    // The inner SELECT gives NULL when ov_branch has no rows, and COALESCE turns that into an
    // empty string. A database without the table still fails.
    return query(database, "SELECT COALESCE((SELECT name FROM public.ov_branch LIMIT 1), '');");
}

std::string ErpDatabases::query(const std::string& database, const std::string& sql) const {
    return client_.query(database, sql);
}

std::vector<std::string> ErpDatabases::databases() const {
    const std::string answer = client_.query(
        "postgres", "SELECT datname FROM pg_database WHERE NOT datistemplate AND datname <> 'postgres' ORDER BY datname;");
    std::vector<std::string> names = answer.empty() ? std::vector<std::string>{} : text::split(answer, "\n");
    // Sorting again by byte value makes the order independent of the server's collation.
    std::sort(names.begin(), names.end());
    return names;
}

bool ErpDatabases::exists(const std::string& database) const {
    // Goes by the filtered list, so "postgres" and the templates are reported as absent although
    // the cluster has them. The comparison is case-sensitive.
    const std::vector<std::string> names = databases();
    return std::find(names.begin(), names.end(), database) != names.end();
}

void ErpDatabases::drop(const std::string& database) const {
    // DROP DATABASE refuses while other sessions are connected, so they are ended first; the query
    // leaves out its own backend, which would otherwise cut itself off if connected there.
    client_.admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname=" +
                  PostgresClient::literal(database) + " AND pid<>pg_backend_pid();");
    // Sent separately because DROP DATABASE can't run in a transaction block. IF EXISTS lets
    // create() call this for a name that was never used.
    client_.admin("DROP DATABASE IF EXISTS " + PostgresClient::identifier(database) + ";");
}

}  // namespace orvenkast::test
