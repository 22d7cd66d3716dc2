/*
 * Runs a throwaway PostgreSQL cluster through its command-line tools. The constructor chooses a
 * socket folder, runs initdb and starts the server, so the later methods can rely on a server that
 * accepts connections. SQL goes through psql and dumps through pg_dump, both over the Unix socket
 * as the superuser, with failures from either turned into exceptions by one shared runner. The
 * destructor clears the socket folder but leaves the server process alone.
 */
#include "Support/InstalledPostgres.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"

namespace orvenkast::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Our own PG* variables (a developer's PGHOST, say) must not redirect the
// tools; PGTZ and the like would change answers.
ProcessOptions toolOptions(std::string operation, std::chrono::milliseconds limit) {
    ProcessOptions options;
    options.removeInherited = {"PG*"};
    options.environment = Environment{};
    options.timeout = limit;
    options.operation = std::move(operation);
    // The captured text feeds both runTool's exception message and the answer that psql() returns.
    options.captureOutput = true;
    return options;
}

ProcessResult runTool(std::string_view tool, const std::vector<std::string>& arguments, std::string operation,
                      std::chrono::milliseconds limit = 120s) {
    ProcessResult result = ProcessRunner::runBlocking(InstalledPostgres::binaries() / std::string(tool), arguments,
                                                      toolOptions(std::move(operation), limit));
    // A tool killed by a signal counts as failed whatever its exit code says. Both output streams
    // go into the message, standard error first, because the tools don't all report on the same
    // one.
    if (result.exitCode != 0 || result.terminatedBySignal) {
        throw std::runtime_error(std::string(tool) + " failed: " + result.standardError + result.standardOutput);
    }
    return result;
}

}  // namespace

fs::path InstalledPostgres::binaries() { return "/usr/lib/postgresql/15/bin"; }

InstalledPostgres::InstalledPostgres(fs::path root, int port) : root_(std::move(root)), port_(port) {
    fs::create_directories(root_);
    // A socket path must stay under about 100 bytes (".s.PGSQL.<port>" takes
    // 16 of them): in the root, which goes with the test's folder however
    // the test ends, when that is short enough, else a short folder of its own.
    constexpr std::size_t socketPathLimit = 100;
    socketFolder_ = root_ / "socket";
    // The 16 bytes cover the slash, a name with a five-digit port (".s.PGSQL.54321") and the
    // terminating null. A folder path of 84 bytes gives exactly 100 and stays in the root; one of
    // 85 moves to /tmp.
    if (socketFolder_.string().size() + 16 <= socketPathLimit) {
        fs::create_directory(socketFolder_);
        // Connections over the socket need no password, so the folder's permissions are what keeps
        // other accounts out. mkdtemp gives the folder in the other branch the same owner-only
        // mode.
        fs::permissions(socketFolder_, fs::perms::owner_all);
    } else {
        // mkdtemp writes the chosen name over the X's, so it needs a mutable buffer, which
        // afterwards holds the real path.
        std::string pattern = "/tmp/ovpg-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for the socket folder");
        socketFolder_ = pattern;
    }
    const fs::path passwordFile = root_ / "superuser-password";
    // The unnamed stream is destroyed at the end of this statement, so the password is on disk
    // before initdb reads it.
    std::ofstream(passwordFile) << superuserPassword;
    runTool("initdb",
            {"-D", dataFolder().string(), "-U", std::string(superuser), "--pwfile", passwordFile.string(), "-E", "UTF8",
             "--locale=C", "--no-sync", "--auth-local=trust", "--auth-host=scram-sha-256"},
            "initdb of the installed server", 300s);
    fs::remove(passwordFile);
    // With -w, pg_ctl itself waits up to 120 seconds for the server. The runner's limit is longer,
    // at 180, so a slow start ends with pg_ctl's own message rather than a kill. Turning fsync off
    // trades crash durability for speed, which a disposable cluster can afford.
    runTool("pg_ctl",
            {"-D", dataFolder().string(), "-l", (root_ / "server.log").string(), "-w", "-t", "120", "-o",
             "-c listen_addresses=127.0.0.1 -c port=" + text::fromInteger(port_) +
                 " -c unix_socket_directories=" + socketFolder_.string() + " -c fsync=off",
             "start"},
            "start of the installed server", 180s);
}

InstalledPostgres::~InstalledPostgres() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(socketFolder_, error);
}

std::string InstalledPostgres::psql(std::string_view database, std::vector<std::string> arguments) const {
    // -X skips any psqlrc, whose settings could change the output, and ON_ERROR_STOP makes a
    // script that hits an SQL error end with a nonzero code, which runTool needs to notice it.
    std::vector<std::string> all{"-X",
                                 "-h",
                                 socketFolder_.string(),
                                 "-p",
                                 text::fromInteger(port_),
                                 "-U",
                                 std::string(superuser),
                                 "-d",
                                 std::string(database),
                                 "-v",
                                 "ON_ERROR_STOP=1"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runTool("psql", all, "psql on the installed server", 600s).standardOutput;
}

void InstalledPostgres::execute(std::string_view database, std::string_view sql) const {
    // A failure in any statement rolls back all of `sql`. Statements that refuse a transaction
    // block, such as CREATE DATABASE, can't go through here.
    psql(database, {"--single-transaction", "--quiet", "-c", std::string(sql)});
}

std::string InstalledPostgres::query(std::string_view database, std::string_view sql) const {
    return text::trim(psql(database, {"--tuples-only", "--no-align", "-c", std::string(sql)}));
}

void InstalledPostgres::createOwnedDatabase(std::string_view role, std::string_view password,
                                            std::string_view database) const {
    std::string quotedPassword = "'";
    for (const char c : password) {
        // Doubling each quote keeps it inside the SQL literal: o'k becomes 'o''k'.
        if (c == '\'') quotedPassword += '\'';
        quotedPassword += c;
    }
    quotedPassword += "'";
    execute("postgres", "CREATE ROLE \"" + std::string(role) + "\" LOGIN PASSWORD " + quotedPassword + ";");
    // This calls psql() directly because execute() would wrap CREATE DATABASE in a transaction.
    // The role has to exist by now to be named as owner, and template0 permits an encoding that
    // differs from template1's.
    psql("postgres", {"--quiet", "-c",
                      "CREATE DATABASE \"" + std::string(database) + "\" OWNER \"" + std::string(role) +
                          "\" ENCODING 'UTF8' TEMPLATE template0;"});
}

void InstalledPostgres::dump(std::string_view database, const fs::path& file,
                             const std::vector<std::string>& options) const {
    std::vector<std::string> arguments{"-h", socketFolder_.string(), "-p", text::fromInteger(port_), "-U",
                                       std::string(superuser), "-d", std::string(database)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"--file", file.string()});
    runTool("pg_dump", arguments, "pg_dump of the installed server", 1800s);
}

}  // namespace orvenkast::test
