#pragma once
// The tests' window on MigrationService's private steps (the installed
// server's queries and pg_dump choice, the validation, the configuration
// merge, the journal write and the leftover dumps), which only `migrate`
// calls in the program. One definition for every test executable.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Services/Databases/MigrationService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"

namespace orvenkast {

class MigrationServiceProbe {
public:
    static std::string querySource(const MigrationService& service, std::string_view sql,
                                   const ExternalDatabaseProfile& profile) {
        return service.querySource(sql, profile);
    }
    static std::filesystem::path selectPgDump(const MigrationService& service, const ExternalDatabaseProfile& profile) {
        return service.selectPgDump(profile);
    }
    static std::vector<std::filesystem::path> expand(const std::string& pattern) {
        return MigrationService::expand(pattern);
    }
    static int pgDumpMajor(const std::filesystem::path& pgDump) { return MigrationService::pgDumpMajor(pgDump); }
    static void dumpSource(const MigrationService& service, const ExternalDatabaseProfile& profile,
                           const std::filesystem::path& output) {
        service.dumpSource(profile, output);
    }
    static void validateTarget(const MigrationService& service, const std::string& database, std::int64_t branch) {
        service.validateTarget(database, branch);
    }
    static void setValues(const MigrationService& service, const ImplementationKey& key,
                          const std::map<std::string, std::string>& values) {
        service.setValues(key, values);
    }
    static void save(const MigrationService& service, const MigrationJournal& journal) { service.save(journal); }
    static void removeLeftoverDumps(const MigrationService& service, const ImplementationKey& key) {
        service.removeLeftoverDumps(key);
    }
};

}  // namespace orvenkast
