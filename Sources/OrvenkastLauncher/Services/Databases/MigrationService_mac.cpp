#include "Services/Databases/MigrationService.hpp"

namespace orvenkast {

const std::vector<std::string>& MigrationService::builtInPgDumpPatterns() {
    // EnterpriseDB's installer, Postgres.app, Homebrew on Apple silicon and on
    // Intel (versioned formulae, then the unversioned links).
    static const std::vector<std::string> patterns{
        "/Library/PostgreSQL/*/bin/pg_dump",
        "/Applications/Postgres.app/Contents/Versions/*/bin/pg_dump",
        "/opt/homebrew/opt/postgresql@*/bin/pg_dump",
        "/usr/local/opt/postgresql@*/bin/pg_dump",
        "/opt/homebrew/bin/pg_dump",
        "/usr/local/bin/pg_dump",
    };
    return patterns;
}

}  // namespace orvenkast
