#pragma once
// The record of one migration, "migrations/<name>.json" in the data folder:
// how far the last migration of an implementation got, so that a half-done
// one can be recognised afterwards. One file per implementation; a new
// migration overwrites it.
//
// JSON, members in this order, optional ones left out when empty (never
// null):
//   {"Implementation", "Branch", "SourceDatabase", "TargetDatabase",
//    "Source", "SqlFile"?, "Stage", "UpdatedAt", "Error"?}
// with "UpdatedAt" as "YYYY-MM-DDTHH:MM:SSZ". Readers match members by name.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Databases/MigrationSource.hpp"

namespace orvenkast {

/// The stages in the order a migration reaches them; `failed` from any
/// stage after `preflight`, `completed` only through `markCompleted`.
enum class MigrationStage {
    preflight,          ///< "PREFLIGHT": confirmation and stored profile accepted
    sourceReady,        ///< "SOURCE_READY": before the source is touched
    sourceDumpCreated,  ///< "SOURCE_DUMP_CREATED": the installed server's dump exists
    serverFallback,     ///< "SERVER_FALLBACK": the installed server failed, the server copy runs
    targetValidated,    ///< "TARGET_VALIDATED": the restored database passed; the configuration is next
    completed,          ///< "COMPLETED": the launcher switched the implementation
    failed,             ///< "FAILED": any failure after the journal was created
};

/// "PREFLIGHT", "SOURCE_READY", …
std::string_view rawValue(MigrationStage stage);
std::optional<MigrationStage> migrationStageFromRawValue(std::string_view rawValue);

struct MigrationJournal {
    /// `ImplementationKey::name`; also the file's name.
    std::string implementation;
    /// The stored profile's branch.
    std::int64_t branch = 0;
    /// The stored profile's database.
    std::string sourceDatabase;
    /// The managed database written.
    std::string targetDatabase;
    /// Becomes `serverSnapshot` when the fallback starts.
    MigrationSource source = MigrationSource::systemPostgres;
    /// The SQL file given, or (installed server, from SOURCE_DUMP_CREATED on)
    /// the temporary dump.
    std::optional<std::filesystem::path> sqlFile;
    MigrationStage stage = MigrationStage::preflight;
    /// When the stage was written; kept to whole seconds in the file.
    std::chrono::system_clock::time_point updatedAt;
    /// The description of the last failure.
    std::optional<std::string> error;

    bool operator==(const MigrationJournal&) const = default;

    /// Pretty-printed JSON in the member order above, no final line break.
    /// A text that is not valid UTF-8 is written with U+FFFD in place of each
    /// bad sequence, so an outside error text never makes a journal
    /// unwritable. Pure.
    std::string encode() const;
    /// The journal of a JSON text, or no value when it is not one: not a JSON
    /// object (read with the core's bounded reader), a required member
    /// missing or of another type, a "Source" or "Stage" that is no known
    /// raw value, or an "UpdatedAt" that the strict ISO 8601 reader refuses.
    /// Absent and null optional members read as none. Pure; never throws but
    /// std::bad_alloc.
    static std::optional<MigrationJournal> decode(std::string_view text);
};

}  // namespace orvenkast
