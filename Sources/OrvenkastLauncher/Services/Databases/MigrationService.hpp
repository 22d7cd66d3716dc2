#pragma once
// The one-time move of an implementation's branch database from an older
// PostgreSQL installation into the managed server: from the installed
// server of the stored connection (dumped with a compatible pg_dump), from
// an SQL file the user chose, or from the ERP server's snapshot. Every road
// ends in the snapshot service's atomic restore, so a failed migration
// leaves the managed database as it was; the installed database is only
// read, and a migration with unsent transactions there is refused.
//
// Every step is written to the implementation's journal
// ("migrations/<name>.json", see MigrationJournal); a failure the view model
// reports goes to "migration-errors.log" in the data folder's root, whose
// record the user can copy. The configuration is rewritten only after the
// journal says TARGET_VALIDATED.
//
// Threads: `migrate`, `restoreSQLFile` and the installed server's queries
// and dump BLOCK the calling thread (a dump and a restore may take hours):
// call them on a worker thread, never on the Qt main thread. Status lines
// are given to the callback from that thread (and download progress from
// the download's own). The launcher runs one migration at a time; nothing
// here is locked beyond the snapshot service's restore lock.
//
// Secrets: the installed server's password travels only in the tools'
// PGPASSWORD, the managed one only in psql's; both are written into
// config.json (0600), which the ERP client reads. Neither reaches a log, a
// status line, a message or a command line.
//
// Typical use, in the view model's migration (after the managed server runs):
//     MigrationService& migration = MigrationService::shared();
//     try {
//         migration.migrate(key, source, sqlFile, confirmation, status);
//         ... switch the mode, save the list ...
//         migration.markCompleted(key);
//     } catch (...) {
//         const std::string record = migration.logFailure(key, stage, std::current_exception());
//         ... record + "\n\nRegistro: " + migration.errorLog().string() ...
//     }

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Clock.hpp"
#include "Models/ImplementationKey.hpp"
#include "Services/Databases/GroupedNumberFormat.hpp"
#include "Services/Databases/ManualPostgresConnection.hpp"
#include "Services/Databases/MigrationJournal.hpp"
#include "Services/Databases/MigrationSource.hpp"
#include "Services/Runtimes/PostgresClient.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

class SnapshotService;
struct ExternalDatabaseProfile;

/// The migration as the view model uses it. `MigrationService` is the one
/// the launcher uses; a test gives its own to make a migration or the
/// stored connection fail at a chosen moment and to see the order of the
/// steps, which the real one only takes against a running server.
class DatabaseMigration {
public:
    virtual ~DatabaseMigration() = default;
    /// Blocks; throws on any failure.
    virtual void migrate(const ImplementationKey& key, MigrationSource source,
                         const std::optional<std::filesystem::path>& sqlFile, std::string_view confirmation,
                         const StatusCallback& status, std::stop_token stop = {}) = 0;
    /// Stores the connection in the configuration. Throws.
    virtual void saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection& connection) const = 0;
    /// Marks the implementation's migration journal completed. Never throws.
    virtual void markCompleted(const ImplementationKey& key) const noexcept = 0;
    /// Appends the failure to the migration error log; the record written.
    /// Never throws.
    virtual std::string logFailure(const ImplementationKey& key, std::string_view stage,
                                   const std::exception_ptr& error) const noexcept = 0;
    /// The migration error log ("migration-errors.log" in the data folder).
    virtual std::filesystem::path errorLog() const = 0;
};

class MigrationService final : public DatabaseMigration {
public:
    struct Settings {
        /// The data folder's root: the folder "migrations" (journals and the
        /// installed server's temporary dumps) and "migration-errors.log"
        /// lie directly in it. Created here only as a parent of "migrations".
        std::filesystem::path root;
        /// The data folder's "snapshots": the sanitised copy of an SQL file.
        std::filesystem::path snapshots;
        /// The managed package's psql, which queries the installed server.
        std::filesystem::path psql;
        /// The managed package's pg_dump: the first pg_dump candidate.
        std::filesystem::path pgDump;
        /// psql of the managed server (the existence query, the validation).
        PostgresClient client;
        /// The restores every road ends in and their clean-up; never null.
        /// Not owned: it must outlive this service.
        SnapshotService* snapshotService = nullptr;
        /// Where other installations keep their pg_dump, tried in this order
        /// after the managed one (see `builtInPgDumpPatterns`).
        std::vector<std::string> pgDumpPatterns;
        /// Free bytes on the volume of a location; no value when unknown
        /// (the restore then goes ahead).
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> availableSpace;
        /// How the sanitiser's counts are written in the status line.
        GroupedNumberFormat groupedNumber = GroupedNumberFormat::plain();
        /// Its wall time dates the journal and the error records and ages
        /// the leftover dumps.
        std::shared_ptr<const Clock> clock = Clock::system();

        /// The data folder's root and snapshots folder, the managed package's
        /// psql and pg_dump, the managed server's client,
        /// `SnapshotService::shared()`, the platform's patterns,
        /// `SystemSupport::availableSpace`, the current locale's grouping and
        /// the system clock.
        static Settings builtIn();
    };

    /// The pg_dump glob patterns of the platform. macOS, in order:
    /// "/Library/PostgreSQL/*/bin/pg_dump",
    /// "/Applications/Postgres.app/Contents/Versions/*/bin/pg_dump",
    /// "/opt/homebrew/opt/postgresql@*/bin/pg_dump",
    /// "/usr/local/opt/postgresql@*/bin/pg_dump", "/opt/homebrew/bin/pg_dump",
    /// "/usr/local/bin/pg_dump"; Linux adds Debian's
    /// "/usr/lib/postgresql/*/bin/pg_dump" after them.
    static const std::vector<std::string>& builtInPgDumpPatterns();

    /// Dumps untouched this long (the dump's and the restore's limits
    /// together) belong to a migration that was killed: removed before the
    /// next dump is named.
    static constexpr std::chrono::seconds leftoverDumpAge{21600};

    explicit MigrationService(Settings settings);
    MigrationService(const MigrationService&) = delete;
    MigrationService& operator=(const MigrationService&) = delete;

    /// The one instance over the built-in settings, made at first use and
    /// never destroyed.
    static MigrationService& shared();

    const Settings& settings() const { return settings_; }

    /// Moves the branch database of the stored connection into the managed
    /// server under `ImplementationConfig::managedDatabaseName`, checks it
    /// holds the ERP tables and the branch, and points config.json at the
    /// managed server ("postgres.host" 127.0.0.1, "postgres.port" 25005,
    /// "postgres.database" the target, "postgres.user" and
    /// "postgres.password" the managed superuser's, "branch"). The journal
    /// stands at TARGET_VALIDATED afterwards; COMPLETED is `markCompleted`'s.
    ///
    /// `confirmation` is what the user typed: blanks and tabs are trimmed
    /// from its ends and the rest must equal `key.name` after NFC
    /// normalisation of both (letter case counts). `sqlFile` is the
    /// `sqlFile` source's file, recorded in the journal whenever given.
    ///
    /// Sources: `systemPostgres` first counts the installed database's
    /// unsent transactions (every branch; a database without the
    /// transaction table has none) and refuses any, then dumps it into
    /// "migrations/<name>-<UUID>.sql" and restores the dump as an SQL file
    /// (the dump is removed as soon as its sanitised copy is written, and on
    /// every path that fails before); a failure of the dump or of that
    /// restore falls back to the server copy (journal "ServerSnapshot",
    /// SERVER_FALLBACK with the failure). `sqlFile` restores the file;
    /// `serverSnapshot` the ERP server's snapshot.
    ///
    /// Throws, before any journal is written: LauncherError "La confirmación
    /// no coincide con la implementación."; "Configuración anterior
    /// inválida: <the profile reader's text>"; "No se puede migrar: el nombre
    /// de la base administrada (<target>) no es un identificador seguro.".
    /// A failure of the first journal write is thrown as it came, without a
    /// FAILED record. Every later failure writes FAILED with its description
    /// and is thrown unchanged, among them: "La base instalada tiene <answer>
    /// transacciones pendientes de sincronización. Inicie la implementación
    /// con la base instalada hasta que se sincronicen y vuelva a migrar.",
    /// "Seleccione un archivo SQL.", "La fuente seleccionada falló: <d1> El
    /// fallback del servidor también falló: <d2>", the texts of
    /// `restoreSQLFile`, of the validation ("La base restaurada no contiene
    /// la sucursal o las tablas requeridas."), of the snapshot service and
    /// of the configuration's update. A stop request ends the restores with
    /// CancellationError (no fallback then). Blocks; never on the main thread.
    void migrate(const ImplementationKey& key, MigrationSource source,
                 const std::optional<std::filesystem::path>& sqlFile, std::string_view confirmation,
                 const StatusCallback& status, std::stop_token stop = {}) override;

    /// Stores a connection typed by hand as the implementation's database:
    /// "postgres.host", "postgres.port", "postgres.database",
    /// "postgres.user", "postgres.password", "branch", "enterprise.name"
    /// (`key.enterpriseName`) and "branch.name" (the value stored under
    /// exactly that key, "" when none), merged as `setValues` does. Throws
    /// what the configuration's update throws. Blocks on a small file.
    void saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection& connection) const override;

    /// Restores an SQL file into the managed database `database`: refuses a
    /// missing or empty file, clears what killed restores left, checks the
    /// free space (the file's size and 512 MiB), sanitises it into
    /// "snapshots/sanitized-<pid>-<UUID>.sql" (removed on every path), says
    /// "SQL normalizado: <A> propietarios y <B> permisos." and hands the copy
    /// to the snapshot service's atomic restore. `expectedRole` is the dump's
    /// owner role ("user" + the implementation's name).
    ///
    /// Throws LauncherError "El archivo SQL no existe o está vacío." before
    /// any folder or file is made; FileError when the snapshots folder
    /// cannot be made; "Espacio insuficiente: …"; the sanitiser's refusals;
    /// the psql client's texts and the atomic restore's, which leave the
    /// previous database in place. Blocks for the whole restore.
    void restoreSQLFile(const std::filesystem::path& file, const std::string& database,
                        const std::string& expectedRole, const StatusCallback& status, std::stop_token stop = {});

    /// Appends one record to "migration-errors.log" with a single write
    /// (created with mode 0600 when missing, whatever the umask; an existing
    /// file keeps its mode; the root folder is never created):
    ///   "Fecha: <YYYY-MM-DDTHH:MM:SSZ>\nImplementación: <name>\nEtapa:
    ///   <stage>\n\n<error's description>\n" + 80 "-" + "\n"
    /// and returns the record from "Fecha: " through the description (no
    /// final line break). Never throws; a record that cannot be written is
    /// still returned. Blocks on one small write.
    std::string logFailure(const ImplementationKey& key, std::string_view stage,
                           const std::exception_ptr& error) const noexcept override;
    std::string logFailure(const ImplementationKey& key, std::string_view stage,
                           const std::exception& error) const noexcept;

    /// Marks the implementation's journal COMPLETED (now, no error), after
    /// the launcher switched the implementation to the managed database. A
    /// missing or unreadable journal, or one already COMPLETED, is left as it
    /// is (nothing is created); a failure to write is ignored. Never throws.
    void markCompleted(const ImplementationKey& key) const noexcept override;

    /// The implementation's journal as stored; no value when missing or
    /// unreadable. Never throws but std::bad_alloc.
    std::optional<MigrationJournal> journal(const ImplementationKey& key) const;

    /// root/"migration-errors.log", for the error dialog's "Registro: " line.
    std::filesystem::path errorLog() const override;
    /// root/"migrations".
    std::filesystem::path migrationsFolder() const;
    /// root/"migrations"/<name>.json.
    std::filesystem::path journalFile(std::string_view name) const;

private:
    friend class MigrationServiceProbe;  // the tests' window on the steps below

    /// Writes the journal atomically (0600) after making "migrations" (0700).
    void save(const MigrationJournal& journal) const;
    /// The pending-count check of the installed server and its dump block
    /// with the fallback.
    void migrateInstalledServer(const ImplementationKey& key, const ExternalDatabaseProfile& profile,
                                MigrationJournal& journal, const StatusCallback& status, std::stop_token stop);
    /// Unsent transactions of the installed database, as psql answered.
    std::string pendingTransactions(const ExternalDatabaseProfile& profile) const;
    /// `restoreSQLFile`, calling `sanitized` once the sanitised copy is
    /// written (before the restore reads it).
    void restoreSanitized(const std::filesystem::path& file, const std::string& database,
                          const std::string& expectedRole, const StatusCallback& status, std::stop_token stop,
                          const std::function<void()>& sanitized);
    /// The restored database holds ov_transaction and ov_branch, and the
    /// branch's row is not deleted; else LauncherError "La base restaurada no
    /// contiene la sucursal o las tablas requeridas.".
    void validateTarget(const std::string& database, std::int64_t branch) const;
    /// Merges `values` into config.json (sorted by key; the first entry whose
    /// key matches ignoring ASCII case gets the value, else the pair is
    /// appended), then makes the file 0600.
    void setValues(const ImplementationKey& key, const std::map<std::string, std::string>& values) const;
    /// The trimmed output of one psql command on the installed server.
    std::string querySource(std::string_view sql, const ExternalDatabaseProfile& profile) const;
    std::filesystem::path selectPgDump(const ExternalDatabaseProfile& profile) const;
    /// glob(3) of one pattern, sorted by path text in descending order.
    static std::vector<std::filesystem::path> expand(const std::string& pattern);
    /// The major version of `pgDump --version`; 0 when it cannot be read.
    static int pgDumpMajor(const std::filesystem::path& pgDump);
    void dumpSource(const ExternalDatabaseProfile& profile, const std::filesystem::path& output) const;
    /// Removes this implementation's dumps left by killed migrations.
    void removeLeftoverDumps(const ImplementationKey& key) const;
    /// "migrations", created 0700 when missing.
    std::filesystem::path ensureMigrationsFolder() const;
    std::string writeFailureRecord(const ImplementationKey& key, std::string_view stage,
                                   std::string_view description) const noexcept;

    Settings settings_;
};

}  // namespace orvenkast
