#pragma once
// A PostgreSQL server as an older installation on a user's machine, for the
// migration's tests: Debian's postgresql-15 (initdb, pg_ctl, psql, pg_dump
// of /usr/lib/postgresql/15/bin) in a cluster of the test's own, listening
// on 127.0.0.1 at a port of its own with scram-sha-256 for TCP, its socket
// in a private folder in its root, or below /tmp where that path would be
// too long for a socket (never Debian's /var/run/postgresql). The
// cluster's superuser ("installed") is reached over that socket, where local
// connections are trusted, or over TCP with its password (the test data's
// builder); everything the code under test does goes over TCP with a role's
// password, as on a user's machine.
//
// Start it through `RealPostgresTest::startInstalledServer`, which stops it
// (and waits for the postmaster) at the end of the test. Like every real
// server, it refuses to run as root. It needs only the core library, so the
// migration benchmark builds it too.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvenkast::test {

class InstalledPostgres {
public:
    /// Debian's PostgreSQL 15 binaries.
    static std::filesystem::path binaries();

    /// Creates the cluster in `root`/data (UTF8, the C locale) and starts it
    /// on `port`; returns when it accepts connections. Throws
    /// std::runtime_error with initdb's or pg_ctl's output when it cannot.
    InstalledPostgres(std::filesystem::path root, int port);
    /// Removes the socket folder; the server is stopped by the fixture.
    ~InstalledPostgres();
    InstalledPostgres(const InstalledPostgres&) = delete;
    InstalledPostgres& operator=(const InstalledPostgres&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataFolder() const { return root_ / "data"; }
    std::filesystem::path pgCtl() const { return binaries() / "pg_ctl"; }
    const std::filesystem::path& socketFolder() const { return socketFolder_; }
    /// The cluster's superuser and its password.
    static constexpr std::string_view superuser = "installed";
    static constexpr std::string_view superuserPassword = "installed-superuser-secret";

    /// Runs `sql` on `database` as the superuser (psql -X, ON_ERROR_STOP,
    /// one transaction). Throws std::runtime_error with psql's output.
    void execute(std::string_view database, std::string_view sql) const;
    /// The tuples-only, unaligned answer of `sql`, trimmed; throws as `execute`.
    std::string query(std::string_view database, std::string_view sql) const;
    /// A login role with `password` (stored as scram-sha-256) and a new
    /// UTF8 database that it owns.
    void createOwnedDatabase(std::string_view role, std::string_view password, std::string_view database) const;
    /// Debian's pg_dump of `database` as the superuser into `file`, with
    /// `options` before "--file" (for an SQL file as a user would make one).
    void dump(std::string_view database, const std::filesystem::path& file,
              const std::vector<std::string>& options = {}) const;

private:
    std::string psql(std::string_view database, std::vector<std::string> arguments) const;

    std::filesystem::path root_;
    int port_;
    std::filesystem::path socketFolder_;
};

}  // namespace orvenkast::test
