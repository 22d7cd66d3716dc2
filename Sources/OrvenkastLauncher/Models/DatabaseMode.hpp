#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace orvenkast {

/// Where an implementation's ERP client finds its PostgreSQL database.
/// Stored as its raw value, the integers 0 to 3.
enum class DatabaseMode : std::int32_t {
    managedPostgres = 0,   ///< the launcher's own server
    systemPostgres = 1,    ///< a server already installed on this computer, by the stored connection
    externalPostgres = 2,  ///< a server elsewhere, by the stored connection
    noDatabase = 3,        ///< the client works without a local database
};

/// The stored integer.
constexpr std::int32_t rawValue(DatabaseMode mode) { return static_cast<std::int32_t>(mode); }

/// The mode of a raw value 0 to 3; no value for any other integer.
std::optional<DatabaseMode> databaseModeFromRawValue(std::int64_t rawValue);

/// Reads a mode from any JSON value, or from none (`nullptr`); never fails:
/// - a number with an integral value 0 to 3 (2.0 counts as 2) is that mode;
/// - the texts "systempostgres", "externalpostgres", and "nodatabase",
///   "none", "nodb", "online", compared in lower case, are the system,
///   external and no-database modes;
/// - anything else (other numbers, other texts, digits in a text, booleans,
///   null, arrays, objects, none) is `managedPostgres`.
DatabaseMode databaseModeFromJSON(const nlohmann::json* value);

}  // namespace orvenkast
