/*
 * Spells each migration source as text and finds the source again by comparing those spellings.
 */
#include "Services/Databases/MigrationTypes.hpp"

namespace orvenkast {

std::string_view rawValue(MigrationSource source) {
    switch (source) {
        case MigrationSource::systemPostgres: return "SystemPostgres";
        case MigrationSource::sqlFile: return "SqlFile";
        case MigrationSource::serverSnapshot: return "ServerSnapshot";
    }
    return "SystemPostgres";
}

std::optional<MigrationSource> migrationSourceFromRawValue(std::string_view text) {
    // A case absent from this list would still get a text but never be found from it; "sqlfile"
    // matches none, since letter case counts.
    for (const auto source : {MigrationSource::systemPostgres, MigrationSource::sqlFile, MigrationSource::serverSnapshot}) {
        if (rawValue(source) == text) return source;
    }
    return std::nullopt;
}

}  // namespace orvenkast
