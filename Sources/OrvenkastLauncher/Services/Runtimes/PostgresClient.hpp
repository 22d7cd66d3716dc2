#pragma once
// psql against the managed PostgreSQL server: the one way in which the
// launcher talks SQL to it. Every call runs one psql process with a fixed
// connection (127.0.0.1, the managed port and superuser, no start-up file);
// the password travels only in the child's PGPASSWORD.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Config/Environment.hpp"
#include "Process/ProcessRunner.hpp"

namespace orvenkast {

/// Where and as whom the PostgreSQL tools connect. The host is always
/// 127.0.0.1.
struct PostgresConnection {
    int port = 0;
    std::string superuser;
    /// Never in a log line, a message or an argument list.
    std::string password;

    /// Port 25005, the managed superuser and its password.
    static PostgresConnection managed();
};

/// How a PostgreSQL tool is run: without the PG* variables of our own
/// environment (PGHOSTADDR, PGSERVICE, PGOPTIONS and the like would redirect
/// the tool, with the password, or change its session), plus `overlay`.
ProcessOptions postgresToolOptions(std::string operation, std::chrono::milliseconds timeout, bool captureOutput,
                                   Environment overlay = {});

class PostgresClient {
public:
    /// A client of the psql at `psql`, which need not exist yet.
    explicit PostgresClient(std::filesystem::path psql, PostgresConnection connection = PostgresConnection::managed());

    const std::filesystem::path& psql() const { return psql_; }

    /// Runs psql on `database` with the nine fixed connection arguments, then
    /// `arguments`. psql gets none of our own PG* variables; `environment` is
    /// set for it on top (PGOPTIONS, say), and PGPASSWORD is always the
    /// connection's. Blocks while psql runs (never call it on the main thread);
    /// any number of calls may run at once. Returns the result of a run that
    /// exited with 0. Throws LauncherError:
    ///  - "No se encontró psql en la instalación administrada de PostgreSQL."
    ///    when psql is not an executable file, before anything runs;
    ///  - "Nombre de base de datos inválido." for a name that psql would read
    ///    as a connection string (it holds "=" or begins with "postgresql://"
    ///    or "postgres://"), before anything runs;
    ///  - "<operation> falló: <psql's error>" when psql exits with another code;
    ///  - the process runner's own errors (start failure, time limit).
    ///  - "<operation> falló: psql terminó por la señal <n>." when a signal
    ///    ended psql (its output may be cut short);
    ProcessResult run(std::string_view database, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout, std::string_view operation,
                      const Environment& environment = {}) const;

    /// psql's unaligned, header-less output of `sql` on `database`, trimmed:
    /// one row a line, columns separated by "|", "" when there are no rows.
    /// 120 s; operation "La consulta a PostgreSQL". Output is held in memory:
    /// not for large results.
    std::string query(std::string_view database, std::string_view sql) const;
    /// The statements in one psql run on `database`, in order, stopping at
    /// the first that fails (which is thrown, the rest do not run): the rows
    /// of all of them as `query` gives them, without command tags. Spares a
    /// psql start per statement. 120 s in all; operation "La consulta a
    /// PostgreSQL".
    std::string query(std::string_view database, const std::vector<std::string>& statements) const;

    /// Runs `sql` on the database "postgres", stopping at the first failing
    /// statement; the output is dropped. For statements on whole databases.
    /// 300 s; operation "La administración de PostgreSQL".
    void admin(std::string_view sql) const;
    /// The statements in one psql run on "postgres", each in a transaction of
    /// its own (so DROP and CREATE DATABASE may follow one another), in
    /// order; the first that fails ends the run and is thrown, the rest do
    /// not run. Spares a psql start per statement. 300 s in all.
    /// `environment` as for `run` (PGOPTIONS, say).
    void admin(const std::vector<std::string>& statements, const Environment& environment = {}) const;

    /// The size in bytes of the database named `name`, 0 when there is no
    /// such database or the answer is not a number. Throws when psql fails.
    std::int64_t databaseSize(std::string_view name) const;

    /// Whether psql would read `database` as a connection string.
    static bool isConnectionString(std::string_view database);
    /// `value` as an SQL string literal: quotes around it, each "'" doubled.
    /// Sound while standard_conforming_strings is on (PostgreSQL's default).
    static std::string literal(std::string_view value);
    /// `name` as an SQL identifier: double quotes around it, each '"'
    /// doubled. Every database name the launcher writes into SQL goes
    /// through it (names may begin with a digit or hold capitals).
    static std::string identifier(std::string_view name);

private:
    std::filesystem::path psql_;
    PostgresConnection connection_;
};

}  // namespace orvenkast
