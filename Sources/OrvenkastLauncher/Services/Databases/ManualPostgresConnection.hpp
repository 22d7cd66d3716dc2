#pragma once
#include <cstdint>
#include <string>

namespace orvenkast {

/// A PostgreSQL connection typed by hand in the migration dialog, which
/// `MigrationService::saveManualConnection` stores as the implementation's
/// external database. The password is a secret: never log it or show it.
struct ManualPostgresConnection {
    std::string host;
    std::int32_t port = 5432;
    std::string database;
    std::string user;
    std::string password;
    std::int64_t branch = 0;

    bool operator==(const ManualPostgresConnection&) const = default;
};

}  // namespace orvenkast
