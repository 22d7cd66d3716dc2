#pragma once
// What every migration test against real servers starts from: the snapshot
// tests' fixture (a running managed server, the ERP stand-in with its
// snapshot routes, "acme" with database "acme_1") plus an installed server,
// as an older installation on the user's machine, holding "acme_erp" owned
// by the login role "useracme", and the stored connection pointing there.

#include <filesystem>
#include <memory>
#include <string>

#include "MigrationServiceProbe.hpp"
#include "MigrationTestSupport.hpp"
#include "Services/Databases/MigrationService.hpp"
#include "SnapshotFixture.hpp"
#include "Support/InstalledPostgres.hpp"
#include "Support/Launcher/ErpDatabases.hpp"

namespace orvenkast::test {

class MigrationFixture : public SnapshotFixture {
protected:
    void SetUp() override;

    /// The migration over this test's servers: the managed package's psql
    /// and pg_dump (15, as the installed server), no other pg_dump patterns,
    /// the snapshot service of `snapshots()`.
    MigrationService::Settings migrationSettings();
    MigrationService& migration() { return *migration_; }
    /// Replaces the migration's settings (a fake pg_dump, say).
    void remakeMigration(MigrationService::Settings settings);
    SnapshotService& snapshots() { return *snapshots_; }

    InstalledPostgres& installed() { return *installed_; }
    ErpDatabases& installedDatabases() { return *installedDatabases_; }
    /// "acme_erp" on the installed server made afresh from `data` (the
    /// implementation "acme"), owned by "useracme", who logs in with
    /// `installedPassword_`.
    void makeInstalled(const ErpData& data);
    /// The stored connection to the installed server, plus `extra` entries.
    ConfigEntries installedProfile() const;
    void storeInstalledProfile(const ConfigEntries& extra = {});

    /// The six pairs a migration writes for acme's branch 1.
    static ConfigEntries managedPairs();
    /// Names in the data folder's "migrations" folder, sorted.
    std::vector<std::string> migrationFiles() const;

    const std::string installedDatabase_ = "acme_erp";
    const std::string installedPassword_ = "clave 'antigua' = 1";

private:
    InstalledPostgres* installed_ = nullptr;
    std::unique_ptr<ErpDatabases> installedDatabases_;
    std::unique_ptr<SnapshotService> snapshots_;
    std::unique_ptr<MigrationService> migration_;
};

}  // namespace orvenkast::test
