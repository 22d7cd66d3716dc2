#pragma once
// A real managed PostgreSQL server per test: Debian's PostgreSQL 15 in the
// maker's package form (the fixture package), unpacked into a root of the
// test's own, initialised and started by `ManagedPostgres::ensure` on a free
// port exactly as on a user's machine, and stopped (and waited for) when the
// test ends. About a second per server: put table cases in one test.
//
//     class Snapshots : public test::ManagedServerTest {};
//     TEST_F(Snapshots, Something) {
//         const PostgresClient client = server().client();
//         ...
//     }

#include <filesystem>
#include <memory>
#include <vector>

#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Support/RealPostgres.hpp"

namespace orvenkast::test {

/// Unpacks the fixture package's "pgsql" folder into `root`/pgsql, as a
/// finished installation leaves it (no cluster, no download).
void installPostgresPackage(const std::filesystem::path& root);

class ManagedServerTest : public RealPostgresTest {
protected:
    /// RealPostgresTest's set-up (skip or fail where no real server can
    /// run, the child subreaper), then one running server (`server()`).
    void SetUp() override;

    /// The server started for this test.
    ManagedPostgres& server() { return *server_; }
    /// Settings of a server in a new root of this test: a free port, the
    /// built-in connection otherwise, no package URL that would be used.
    ManagedPostgres::Settings settingsFor(const std::filesystem::path& root);
    /// Another server, installed from the package and running (stopped at
    /// the end of the test).
    ManagedPostgres& startServer();

private:
    std::vector<std::unique_ptr<ManagedPostgres>> servers_;
    ManagedPostgres* server_ = nullptr;
};

}  // namespace orvenkast::test
