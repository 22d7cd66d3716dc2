#pragma once
// The values that the migration dialog, the view model and the migration
// service hand to one another: where an older branch database comes from
// (MigrationSource.hpp), a manual PostgreSQL connection
// (ManualPostgresConnection.hpp), and the dialog's request.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "Services/Databases/ManualPostgresConnection.hpp"
#include "Services/Databases/MigrationSource.hpp"

namespace orvenkast {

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
