/*
 * Prepares a migration between two real servers and the stored connection it starts from. SetUp
 * builds in order of dependence: the installed server, its database helper, the snapshot service,
 * the migration that borrows a pointer to it, then the stored connection. The source database is
 * not made there: a test calls makeInstalled before it migrates from that server. remakeMigration
 * swaps the service once a test has altered its settings.
 */
#include "MigrationFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;

void MigrationFixture::SetUp() {
    SnapshotFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone; going on would
    // use a server that may not be running.
    if (IsSkipped() || HasFatalFailure()) return;
    installed_ = &startInstalledServer();
    installedDatabases_ = std::make_unique<ErpDatabases>(*installed_);
    snapshots_ = std::make_unique<SnapshotService>(settings());
    migration_ = std::make_unique<MigrationService>(migrationSettings());
    storeInstalledProfile();
}

MigrationService::Settings MigrationFixture::migrationSettings() {
    const fs::path bin = server().settings().root / "pgsql" / "bin";
    MigrationService::Settings settings = test::migrationSettings(bin / "psql", bin / "pg_dump", {}, Clock::system());
    settings.client = server().client();
    settings.snapshotService = snapshots_.get();
    // Read at each call, so a test can change `freeSpace_` without remaking the migration.
    settings.availableSpace = [this](const fs::path&) { return freeSpace_; };
    settings.groupedNumber = GroupedNumberFormat(",", {3});
    return settings;
}

void MigrationFixture::remakeMigration(MigrationService::Settings settings) {
    migration_ = std::make_unique<MigrationService>(std::move(settings));
}

void MigrationFixture::makeInstalled(const ErpData& data) {
    installedDatabases_->create(installedDatabase_, data);
    // The role must exist by now, as ALTER ROLE fails on a missing one. `literal` matters because
    // the password contains single quotes.
    const std::string role = PostgresClient::identifier("user" + data.implementation);
    installed_->execute("postgres", "ALTER ROLE " + role + " LOGIN PASSWORD " + PostgresClient::literal(installedPassword_) +
                                        "; ALTER DATABASE " + PostgresClient::identifier(installedDatabase_) +
                                        " OWNER TO " + role + ";");
}

ConfigEntries MigrationFixture::installedProfile() const {
    return profileEntries("127.0.0.1", installed_->port(), installedDatabase_, "useracme", installedPassword_, 1);
}

void MigrationFixture::storeInstalledProfile(const ConfigEntries& extra) {
    ConfigEntries entries = installedProfile();
    entries.insert(entries.end(), extra.begin(), extra.end());
    storeConfig(key_.name, entries);
}

ConfigEntries MigrationFixture::managedPairs() {
    return {{"postgres.host", "127.0.0.1"},
            {"postgres.port", "25005"},
            {"postgres.database", "acme_1"},
            {"postgres.user", std::string(AppConfig::postgresSuperuser)},
            {"postgres.password", std::string(AppConfig::postgresPassword())},
            {"branch", "1"}};
}

std::vector<std::string> MigrationFixture::migrationFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (fs::directory_iterator it(migration_->migrationsFolder(), error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvenkast::test
