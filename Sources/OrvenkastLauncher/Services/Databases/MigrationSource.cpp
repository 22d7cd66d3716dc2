/*
 * Turns a migration source into its journal text and back, the reverse lookup reusing the forward
 * switch so both directions agree.
 */
#include "Services/Databases/MigrationSource.hpp"

namespace orvenkast {

std::string_view rawValue(MigrationSource source) {
    switch (source) {
        case MigrationSource::systemPostgres:
            return "SystemPostgres";
        case MigrationSource::sqlFile:
            return "SqlFile";
        case MigrationSource::serverSnapshot:
            return "ServerSnapshot";
    }
    return "SystemPostgres";
}

std::optional<MigrationSource> migrationSourceFromRawValue(std::string_view rawValue) {
    for (const auto source : {MigrationSource::systemPostgres, MigrationSource::sqlFile, MigrationSource::serverSnapshot}) {
        // The parameter hides the function of the same name, so the call needs its namespace.
        if (orvenkast::rawValue(source) == rawValue) return source;
    }
    return std::nullopt;
}

}  // namespace orvenkast
