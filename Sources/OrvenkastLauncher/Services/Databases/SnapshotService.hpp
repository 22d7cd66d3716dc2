#pragma once
// The branch snapshots of an implementation's ERP server: at every start of
// an implementation with a managed database the launcher decides whether the
// branch database must be replaced by the server's snapshot (the server was
// reinstalled, or the local copy is missing or far behind with nothing left
// to send), fetches the snapshot with this PC's bearer token, checks its
// size and SHA-256, unpacks the one dump, drops the settings the managed
// server does not take, and swaps the restored copy in by renames.
//
// What a restore guarantees: the branch's database is the old one or the new
// one at every moment, also when the process is killed (SIGKILL) anywhere;
// a missing database whose old copy sits under its previous name is put
// back before anything reads or replaces it; temporary databases and work
// files of killed processes are removed by the next restore. One restore of
// a database runs at a time, across launcher processes too (a lock file in
// the managed server's folder).
//
// Threads: every operation that talks to a server or to PostgreSQL BLOCKS
// the calling thread (a restore for hours): call them on worker threads,
// never on the Qt main thread. Status lines are given to the callback from
// the calling thread, and download progress from the download's own thread.
// Several operations may run at once; restores of one database take turns.
//
// Secrets: bearer tokens travel only in the Authorization header; the
// managed server's password only in psql's environment. Server text reaches
// a message or a log line only through `text::quotedForMessage`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Foundation/Clock.hpp"
#include "Foundation/URL.hpp"
#include "Models/ImplementationKey.hpp"
#include "Platform/Tools.hpp"
#include "Services/Databases/GroupedNumberFormat.hpp"
#include "Services/Databases/LineFilter.hpp"
#include "Services/Runtimes/PostgresClient.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

class HTTPStatusError;

/// The branch snapshots as the start road uses them. `SnapshotService` is
/// the one the launcher uses; a test gives its own to make a step refuse
/// this PC or fail at a chosen moment, to hold a step until it lets it go
/// on and to see the order of the steps.
class BranchSnapshots {
public:
    virtual ~BranchSnapshots() = default;
    /// Blocks; throws PcAccessError for a refusal of this PC, else its failure.
    virtual bool restoreOnInstallationChange(const ImplementationKey& key, const StatusCallback& status,
                                             std::stop_token stop = {}) = 0;
    /// Blocks; throws as above.
    virtual bool applyIfNeeded(const ImplementationKey& key, const StatusCallback& status,
                               std::stop_token stop = {}) = 0;
    /// Blocks; never throws.
    virtual bool localDatabaseExists(const ImplementationKey& key) = 0;
};

class SnapshotService final : public BranchSnapshots {
public:
    /// Where the ERP requests get their bearer text: the two operations of
    /// the PC credential service, as a seam that tests replace.
    struct BearerSource {
        /// The bearer for one request; `forceRefresh` skips any cached
        /// token. Must never throw.
        std::function<std::string(const ImplementationKey& key, bool forceRefresh)> bearer;
        /// Drops the cached token of the implementation.
        std::function<void(const ImplementationKey& key)> invalidate;

        /// `PcCredentialService::shared()`.
        static BearerSource credentialService();
    };

    struct Settings {
        /// psql of the managed server (its location and connection).
        PostgresClient client;
        /// The base URL of an implementation's ERP server ("https://host");
        /// may block (the built-in resolution looks up names).
        std::function<URL(std::string_view environment, std::string_view name)> baseURL;
        BearerSource bearerSource;
        /// The data folder's "snapshots": work folders and archives. Created
        /// (with its parents) when a restore needs it.
        std::filesystem::path snapshots;
        /// The managed server's folder, where the restore lock files lie.
        std::filesystem::path lockFolder;
        /// Free bytes on the volume of a location (which need not exist); no
        /// value when unknown.
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> availableSpace;
        /// tar, for the archive's extraction.
        ToolTable tools;
        /// How behind and the restored cursor are written in status lines.
        GroupedNumberFormat groupedNumber = GroupedNumberFormat::plain();
        /// The waits for a restore lock, and the age of leftover files.
        std::shared_ptr<const Clock> clock = Clock::system();

        /// The managed server's psql and folder, `ErpAddress::shared().baseURL`
        /// (the blocking resolution), the PC credential service, the data
        /// folder's snapshots folder, `SystemSupport::availableSpace`, the
        /// built-in tools, the current locale's grouping and the system clock.
        static Settings builtIn();
    };

    explicit SnapshotService(Settings settings);
    SnapshotService(const SnapshotService&) = delete;
    SnapshotService& operator=(const SnapshotService&) = delete;

    /// The one instance over the built-in settings, made at first use and
    /// never destroyed.
    static SnapshotService& shared();

    const Settings& settings() const { return settings_; }

    // The start of an implementation calls these three, in this order, on a
    // worker thread of the view model.

    /// Asks the ERP server for the implementation's installation data
    /// ("erp/get-initials/<name>"). When it names an installation id other
    /// than the stored "launcher.installation.id", the server was
    /// reinstalled: the branch database is replaced by the server's snapshot
    /// and the new id stored afterwards. The first id ever seen is only
    /// stored. True only when a snapshot was restored.
    ///
    /// False, with nothing changed: no configured branch database, an answer
    /// outside 2xx that is no refusal of this PC, not a JSON object,
    /// "maintenance": true, no non-empty text "installationId", the same id.
    /// No network: the process is marked offline, false. Throws
    /// PcAccessError when the server refuses this PC; the JSON reader's
    /// LauncherError for a body that is not JSON; and whatever the restore
    /// throws (the old id then stays stored, so the next start tries again).
    /// Blocks; never on the main thread.
    bool restoreOnInstallationChange(const ImplementationKey& key, const StatusCallback& status,
                                     std::stop_token stop = {}) override;

    /// Compares the local branch database with the server's sync cursor
    /// ("erp/last-transaction/<name>") and restores the snapshot when the
    /// database is missing, or more than 10000 transactions behind, and has
    /// no unsent transaction of its branch; when the server has no snapshot
    /// yet (404) and there is no database, creates an empty one owned by the
    /// managed superuser. True when it restored or created a database.
    ///
    /// False: no configured branch database; up to date within 10000; unsent
    /// transactions (with the status line "Hay <n> transacciones locales
    /// pendientes; se omitirá el snapshot."); a 404 with a database present;
    /// no network (the process is marked offline). Throws the local state's
    /// errors before any request ("No se pudo interpretar el estado de
    /// sincronización local." among them), "El servidor devolvió un cursor de
    /// sincronización inválido.", PcAccessError, the HTTPStatusError of the
    /// cursor or the metadata, and whatever the restore throws. Blocks.
    bool applyIfNeeded(const ImplementationKey& key, const StatusCallback& status, std::stop_token stop = {}) override;

    /// Whether the branch database exists on the managed server (after
    /// putting back an old copy left under its previous name, see
    /// `recoverDatabase`). False with no configured branch database and on
    /// every failure. Never throws; blocks for one or two psql runs.
    bool localDatabaseExists(const ImplementationKey& key) override;

    /// Replaces `database` by the implementation's published snapshot:
    /// metadata, recovery and leftovers, free space, download (progress
    /// "Descargando snapshot: X de Y MB"), size and SHA-256, extraction of
    /// the one dump, the settings filter, `restoreAtomically`. The work
    /// folder and archive below the snapshots folder are removed on every
    /// path once made (the archive as soon as it is extracted, the raw dump
    /// as soon as it is filtered). `knownExists` and `knownSize` spare a
    /// query each when the caller knows them (the existence is asked again
    /// just before the swap anyway). Holds the database's restore lock over
    /// the whole run; `stop` ends the wait for it and the download with
    /// CancellationError.
    ///
    /// Throws, leaving the database as it was: PcAccessError, HTTPStatusError
    /// (404 when nothing is published), transport errors (URLError),
    /// "El servidor no devolvió metadatos válidos del snapshot.",
    /// "Espacio insuficiente para restaurar el snapshot. Se requieren
    /// aproximadamente <n> MB libres.", the download's own texts, "El tamaño
    /// del snapshot descargado no coincide con el informado por el
    /// servidor.", "El servidor no informó un SHA-256 válido para el
    /// snapshot.", "El SHA-256 del snapshot descargado no coincide con el
    /// servidor.", "No se pudo extraer …", "El snapshot debe contener
    /// exactamente un dump SQL no vacío.", FileError, and the restore's
    /// errors. Blocks for the whole of it (hours for a large snapshot).
    void restoreFromServer(const ImplementationKey& key, const std::string& database, const StatusCallback& status,
                           std::optional<bool> knownExists = std::nullopt,
                           std::optional<std::int64_t> knownSize = std::nullopt, std::stop_token stop = {});

    /// Loads the plain SQL dump into `database` so that it is either fully
    /// replaced or left as it was: recovery and leftovers first, then a
    /// temporary database "ovsnap_<tag>_<pid>" (tag: the first 8 hex digits
    /// of the SHA-256 of the name), psql with ON_ERROR_STOP (10800 s; only
    /// warnings and errors reported, commits not waiting for the WAL flush,
    /// index sorts of up to 256 MB in memory, written pages sent to the disk
    /// as it goes), a
    /// check of the sync cursor, the "mobile" schema dropped, and the swap:
    /// with an existing target, one psql call renames it to "ovprev_<tag>"
    /// and the temporary database to the target in one transaction; without
    /// one, the temporary database is renamed. Existence is asked again just
    /// before the swap: a database that `localExists` did not announce is
    /// never replaced (PostgreSQL's error); one that the recovery put back
    /// counts as announced (it is the caller's own, seen half-restored). Status lines "Restaurando
    /// snapshot en una base temporal..." and "Snapshot aplicado. Cursor
    /// restaurado: <n>." (or "… La implementación todavía no tiene
    /// transacciones."). Holds the database's restore lock.
    ///
    /// Throws the psql client's LauncherError texts ("La restauración del
    /// snapshot falló: <psql's first 4000 characters>", ...), "El snapshot
    /// restaurado no contiene un cursor de sincronización válido.",
    /// CancellationError while waiting for the lock. On every failure the
    /// temporary database is dropped and the target is unchanged, except
    /// when the last step (dropping the old copy) fails after the swap.
    void restoreAtomically(const PostgresClient& client, const std::string& database,
                           const std::filesystem::path& dump, bool localExists, const StatusCallback& status,
                           std::stop_token stop = {});

    /// The snapshot's settings filter: the dump line by line (LineFilter)
    /// without the lines that begin "SET transaction_timeout", "SET
    /// default_table_access_method", "\restrict" or "\unrestrict" (as
    /// written; one trailing CR set aside for the test), except inside COPY
    /// data. Throws as `LineFilter::transform`. Blocks on the disk.
    /// `chunkSize` is for tests, as the line filter's.
    static void removeUnsupportedSettings(const std::filesystem::path& dump, const std::filesystem::path& output,
                                          std::size_t chunkSize = LineFilter::defaultChunkSize);

    /// When `database` is missing and its previous copy "ovprev_<tag>"
    /// exists (a restore killed between its renames by an older launcher, or
    /// by hand), renames that copy back to `database` and writes a diag line.
    /// True when it put one back. Throws the psql client's errors.
    bool recoverDatabase(const std::string& database);

    /// Removes what killed restores of `database` left: every temporary
    /// database "ovsnap_<tag>_<pid>" whose pid names no live process (its
    /// sessions ended first); in the snapshots folder, "work-<pid>-…" and
    /// "sanitized-<pid>-…" of dead pids, and archives and download files that
    /// carry no pid ("….tar.gz.part" and the download's hidden partial files)
    /// once untouched for 14400 s, longer than a download may last. A pid that
    /// is alive, or that we may not signal, is left alone. Best effort: a
    /// failure is written to the diagnostic log, never thrown.
    void removeLeftovers(const std::string& database);

    /// `legacyToken(AppConfig::legacyJWTSecret())`: the bearer of the PC
    /// credential requests and the fallback bearer of the snapshot requests.
    /// Computed afresh on every call; never logged. Pure, any thread.
    static std::string legacyToken();

    /// The tag of a database name: the first 8 hex digits of the SHA-256 of
    /// its UTF-8 bytes. The same name always gets the same tag.
    static std::string tag(std::string_view database);
    /// "ovsnap_<tag>_<pid>" and "ovprev_<tag>".
    static std::string temporaryName(std::string_view database, long long processID);
    static std::string previousName(std::string_view database);

private:
    struct LocalState {
        bool exists = false;
        std::int64_t cursor = 0;
        std::int64_t pending = 0;
        std::int64_t sizeBytes = 0;
    };
    struct Metadata {
        std::int64_t compressedBytes = 0;
        std::int64_t databaseBytes = 0;
        std::string sha256;
    };
    /// Whether the target and its previous copy exist, from one query.
    struct Presence {
        bool target = false;
        bool previous = false;
        /// From `presenceQuery`'s row ("1|0" and so on).
        static Presence of(std::string_view row) { return {row.starts_with("1|"), row.ends_with("|1")}; }
    };

    template <typename Request>
    auto authorized(const ImplementationKey& key, const Request& request) -> decltype(request(std::string()));

    LocalState readLocalState(const std::string& database, std::int64_t branch);
    void setLocalInstallationId(const ImplementationKey& key, const std::string& id);
    Metadata fetchMetadata(const ImplementationKey& key, std::stop_token stop);
    /// The bytes required; throws when the free space is known and smaller.
    std::int64_t ensureFreeSpace(const Metadata& metadata, std::int64_t localDatabaseBytes) const;
    std::filesystem::path extractSingleDump(const std::filesystem::path& archive,
                                            const std::filesystem::path& folder) const;

    static std::string presenceQuery(const std::string& database);
    static std::string temporariesQuery(const std::string& database);
    /// "ovsnap_<tag>_".
    static std::string temporaryPrefix(const std::string& database);
    Presence presence(const PostgresClient& client, const std::string& database) const;
    bool recover(const PostgresClient& client, const std::string& database, const Presence& found) const;
    void removeLeftovers(const PostgresClient& client, const std::string& database) const;
    /// The start of every restore: `recover` and `removeLeftovers` with one
    /// query for both; true when it put the database back. Throws when the
    /// query fails.
    bool recoverAndRemoveLeftovers(const PostgresClient& client, const std::string& database) const;
    /// Drops the temporary databases among `names` (one a line) whose
    /// process has ended.
    void removeTemporaries(const PostgresClient& client, const std::string& database, const std::string& names) const;
    /// The work files and archives of `removeLeftovers`.
    void removeWorkFiles() const;
    std::filesystem::path lockFile(const std::string& database) const;
    /// The restore of `restoreAtomically`, its lock already held.
    void restoreHoldingLock(const PostgresClient& client, const std::string& database,
                            const std::filesystem::path& dump, bool localExists, const StatusCallback& status) const;

    Settings settings_;
};

}  // namespace orvenkast
