/*
 * Gives a test a running PostgreSQL server by unpacking the fixture package into a new root and
 * handing that root to `ManagedPostgres::ensure`. SetUp starts the first server and keeps a
 * pointer to it; startServer can be called again for more.
 */
#include "Support/Launcher/ManagedServerTest.hpp"

#include <gtest/gtest.h>

#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;

void installPostgresPackage(const fs::path& root) {
    const TemporaryDirectory unpacked;
    SystemSupport::extractTarGz(postgresPackageFixture(), unpacked.path(), {});
    fs::create_directories(root);
    // A rename cannot cross file systems, so the temporary directory and `root` have to share one.
    fs::rename(unpacked / "pgsql", root / "pgsql");
}

void ManagedServerTest::SetUp() {
    RealPostgresTest::SetUp();
    // A skip or failure in the base's set-up only returns from that function, so its outcome is
    // asked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(postgresPackageFixture())) << postgresPackageFixture();
    server_ = &startServer();
}

ManagedPostgres::Settings ManagedServerTest::settingsFor(const fs::path& root) {
    ManagedPostgres::Settings settings = ManagedPostgres::Settings::builtIn();
    settings.root = root;
    settings.connection.port = freePort();
    // The package is unpacked by hand: nothing is downloaded, and a closed
    // port says so should anything try.
    settings.packageURL = URL::fromTrusted("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) +
                                          "/install/postgresql-macos-universal.tar.gz");
    settings.temporaryDirectory = root.parent_path();
    return settings;
}

ManagedPostgres& ManagedServerTest::startServer() {
    const fs::path root = newRoot("managed");
    installPostgresPackage(root);
    servers_.push_back(std::make_unique<ManagedPostgres>(settingsFor(root)));
    // Registered before ensure, so that a start that throws half-way already has its stop
    // arranged.
    stopAtEnd(root / "pgsql" / "bin" / "pg_ctl", root / "data");
    servers_.back()->ensure([](std::string) {});
    return *servers_.back();
}

}  // namespace orvenkast::test
