/*
 * Sets up a throwaway PostgreSQL server and turns SQL text into plain dump files on it. The
 * constructor unpacks the package, starts the server through ManagedPostgres and only then takes
 * the client that makeDump uses for its SQL; dumping and stopping run the package's own tools.
 * erpShapedSql only builds text and touches no server, so the role it names has to be created
 * before makeDump runs the result.
 */
#include "BenchmarkDatabases.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ScratchServer::ScratchServer(int port) {
    setenv("ORVENKAST_HOME", (scratchDirectory() / "home").c_str(), 1);
    const fs::path root = scratchDirectory() / "postgres";
    SystemSupport::extractTarGz(ORVENKAST_POSTGRES_FIXTURE, scratchDirectory() / "unpacked", {});
    fs::create_directories(root);
    // Both folders lie below the scratch folder, so the unpacked tree is moved by a rename instead
    // of a copy.
    fs::rename(scratchDirectory() / "unpacked" / "pgsql", root / "pgsql");
    ManagedPostgres::Settings settings = ManagedPostgres::Settings::builtIn();
    settings.root = root;
    settings.connection.port = port;
    settings.temporaryDirectory = scratchDirectory();
    server_ = std::make_unique<ManagedPostgres>(settings);
    server_->ensure([](std::string) {});
    client_ = std::make_unique<PostgresClient>(server_->client());
}

ScratchServer::~ScratchServer() { stop(); }

// May be called more than once: the first call empties `server_`, so the destructor finds nothing
// left to do. After it, server(), client(), root() and makeDump must not be used.
void ScratchServer::stop() {
    if (!server_) return;
    const fs::path root = server_->settings().root;
    // A failed pg_ctl is swallowed because the destructor also comes through here, and an
    // exception leaving it would end the process.
    try {
        runQuietly({(root / "pgsql" / "bin" / "pg_ctl").string(), "-D", (root / "data").string(), "-m", "immediate",
                    "-w", "stop"});
    } catch (...) {
    }
    client_.reset();
    server_.reset();
}

// `name` enters the SQL unquoted but reaches pg_dump as it is, so it must be a plain lower-case
// identifier: "Bench" would create bench, and pg_dump would then look for Bench.
fs::path ScratchServer::makeDump(const std::string& name, const std::string& sql) const {
    // DROP and CREATE go separately, as PostgreSQL refuses both inside a transaction block. The
    // drop also clears a database left behind when an earlier call threw before its own drop.
    client_->admin("DROP DATABASE IF EXISTS " + name + ";");
    client_->admin("CREATE DATABASE " + name + ";");
    client_->run(name, {"--quiet", "--set", "ON_ERROR_STOP=1", "--command", sql}, 3600s, "Datos del benchmark");
    const fs::path dump = scratchDirectory() / (name + ".sql");
    const auto& connection = server_->settings().connection;
    const ProcessResult result = ProcessRunner::runBlocking(
        root() / "pgsql" / "bin" / "pg_dump",
        {"--host", "127.0.0.1", "--port", text::fromInteger(connection.port), "--username", connection.superuser,
         "--format=plain", "--file", dump.string(), name},
        postgresToolOptions("pg_dump del benchmark", 3600s, true, {{"PGPASSWORD", connection.password}}));
    if (result.exitCode != 0) throw LauncherError("pg_dump: " + result.errorSummary());
    client_->admin("DROP DATABASE " + name + ";");
    // bash takes the argument after the script as $0, so the path needs no escaping inside the
    // script.
    runQuietly({"bash", "-c", "cat \"$0\" > /dev/null", dump.string()});
    return dump;
}

// The row count is bytes / 110, but at least 1000: 64 MiB gives 67108864 / 110 = 610080 rows,
// while anything under 110000 bytes gives 1000. The catalog tables come on top of that. `role` is
// inserted unquoted.
std::string erpShapedSql(std::int64_t bytes, const std::string& role) {
    const std::int64_t rows = std::max<std::int64_t>(bytes / 110, 1000);
    std::string sql =
        "CREATE TABLE ov_branch (id bigint PRIMARY KEY, name text);INSERT INTO ov_branch VALUES (1, 'bench');"
        "CREATE TABLE ov_transaction (id bigserial PRIMARY KEY, branch bigint NOT NULL, tserverid bigint NOT NULL, "
        "deleted boolean NOT NULL DEFAULT false, tsent timestamp with time zone, payload text);"
        "INSERT INTO ov_transaction (branch, tserverid, tsent, payload) SELECT 1, g, now(), md5(g::text) || "
        "md5((g * 3)::text) FROM generate_series(1, " + text::fromInteger(rows) + ") AS g;"
        "CREATE SCHEMA mobile; CREATE TABLE mobile.device (id int); ALTER SCHEMA mobile OWNER TO " + role + ";"
        "ALTER TABLE ov_transaction OWNER TO " + role + "; ALTER TABLE ov_branch OWNER TO " + role + ";";
    // These tables stay empty, so they add definitions, owner and grant lines to the dump but no
    // rows.
    for (int i = 0; i < 300; ++i) {
        const std::string table = "ov_catalog_" + text::fromInteger(i);
        sql += "CREATE TABLE " + table + " (id int PRIMARY KEY, label text); ALTER TABLE " + table + " OWNER TO " +
               role + "; GRANT SELECT ON " + table + " TO PUBLIC;";
    }
    return sql;
}

}  // namespace orvenkast::bench
