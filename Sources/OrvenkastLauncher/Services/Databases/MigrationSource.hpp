#pragma once
#include <optional>
#include <string_view>

namespace orvenkast {

/// Where a migration takes the branch database from. The migration dialog
/// builds the case; the journal stores its raw value.
enum class MigrationSource {
    /// The installed PostgreSQL server of the stored connection: dumped with
    /// a compatible pg_dump and restored; when that fails, the server copy.
    systemPostgres,
    /// An SQL file the user chose; no fallback.
    sqlFile,
    /// The ERP server's current snapshot of the branch.
    serverSnapshot,
};

/// "SystemPostgres", "SqlFile", "ServerSnapshot".
std::string_view rawValue(MigrationSource source);
/// The case of a raw value (exact text); no value for any other text.
std::optional<MigrationSource> migrationSourceFromRawValue(std::string_view rawValue);

}  // namespace orvenkast
