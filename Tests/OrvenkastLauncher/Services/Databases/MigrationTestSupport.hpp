#pragma once
// What the migration and branch-change tests share: configuration files
// written through the one writer, small shell scripts posing as psql and
// pg_dump (each call recorded), and the services' settings over the test's
// data folder.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Models/ImplementationKey.hpp"
#include "Services/Databases/MigrationService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

using ConfigEntries = std::vector<ImplementationConfig::Entry>;

/// Replaces the implementation's config.json with exactly these entries.
void storeConfig(std::string_view name, const ConfigEntries& entries);
/// The entries of config.json (none when it cannot be read).
ConfigEntries storedConfig(std::string_view name);
/// The stored connection of an installed server.
ConfigEntries profileEntries(std::string_view host, int port, std::string_view database, std::string_view user,
                             std::string_view password, std::int64_t branch);

/// Writes an executable script (mode 0755) that runs `body` with /bin/sh.
std::filesystem::path writeScript(const std::filesystem::path& path, std::string_view body);

/// Shell scripts in a folder of their own posing as PostgreSQL tools. Every
/// tool appends its path to calls.log, writes its arguments one a line to
/// "<tool>.args", its PGPASSWORD (or "(none)") to "<tool>.password" and its
/// PG* variables to "<tool>.environment", then runs its body, where
/// "$command" holds the argument after "--command" and "$file" the one
/// after "--file".
class ScriptTools {
public:
    ScriptTools();
    const std::filesystem::path& folder() const { return directory_.path(); }
    std::filesystem::path write(std::string_view relativePath, std::string_view body) const;
    /// A pg_dump that answers "--version" with `versionLine` and exits 0,
    /// and does `dumpBody` for a dump.
    std::filesystem::path pgDump(std::string_view relativePath, std::string_view versionLine,
                                 std::string_view dumpBody = "exit 0") const;
    /// The tools called, in order (their paths relative to the folder).
    std::vector<std::string> calls() const;
    std::vector<std::string> arguments(std::string_view relativePath) const;
    std::string password(std::string_view relativePath) const;
    std::string environment(std::string_view relativePath) const;

private:
    TemporaryDirectory directory_;
};

/// MigrationService settings over this test process's data folder, with
/// these tools, patterns and clock, no snapshot service (tests that restore
/// give their own) and no free-space figure.
MigrationService::Settings migrationSettings(const std::filesystem::path& psql, const std::filesystem::path& pgDump,
                                             std::vector<std::string> patterns,
                                             std::shared_ptr<const Clock> clock);

/// The journal file's text ("" when missing).
std::string journalText(const MigrationService& service, std::string_view name);

}  // namespace orvenkast::test
