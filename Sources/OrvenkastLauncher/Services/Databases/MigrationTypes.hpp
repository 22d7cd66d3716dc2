#pragma once
// The values that the migration dialog, the view model and the migration
// service hand to one another: where an older branch database comes from, a
// manual PostgreSQL connection, and the dialog's request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvenkast {

/// Where a migration takes the branch database from.
enum class MigrationSource {
    systemPostgres,  ///< a PostgreSQL server already installed on this computer (the stored connection)
    sqlFile,         ///< an SQL dump file the user chose
    serverSnapshot,  ///< the ERP server's snapshot of the branch
};

/// The stored text of a source: "SystemPostgres", "SqlFile", "ServerSnapshot".
std::string_view rawValue(MigrationSource source);
/// The source of a stored text (exact spelling), else no value.
std::optional<MigrationSource> migrationSourceFromRawValue(std::string_view text);

/// A PostgreSQL connection the user typed in the migration dialog. The
/// password is a secret: never log it, never log the value.
struct ManualPostgresConnection {
    std::string host;
    std::int32_t port = 5432;
    std::string database;
    std::string user;
    std::string password;
    std::int64_t branch = 0;

    bool operator==(const ManualPostgresConnection&) const = default;
};

/// What the migration dialog ends with, handed to
/// `LauncherViewModel::performMigration`. Never logged (a manual connection
/// carries a password).
struct MigrationRequest {
    /// Move the implementation's database into the managed server.
    struct Migrate {
        MigrationSource source = MigrationSource::systemPostgres;
        /// Only for the SQL-file source.
        std::optional<std::filesystem::path> sqlFile;
        /// The confirmation field as typed; the migration trims it.
        std::string confirmation;

        bool operator==(const Migrate&) const = default;
    };
    /// Store an external connection for the implementation.
    struct Manual {
        ManualPostgresConnection connection;

        bool operator==(const Manual&) const = default;
    };

    MigrationRequest(Migrate migrate) : value(std::move(migrate)) {}
    MigrationRequest(Manual manual) : value(std::move(manual)) {}

    const Migrate* migrate() const { return std::get_if<Migrate>(&value); }
    const Manual* manual() const { return std::get_if<Manual>(&value); }

    std::variant<Migrate, Manual> value;

    bool operator==(const MigrationRequest&) const = default;
};

}  // namespace orvenkast
