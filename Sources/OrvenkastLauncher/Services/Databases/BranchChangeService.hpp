#pragma once
// Moving this computer's installation of an implementation to another
// branch. A person in charge authorises it: the launcher files a request on
// the maker's portal, the portal gives that person a 4-digit code, and the
// user types it into the branch-change dialog. Once the portal accepts the
// code, the branch keys go from config.json; the next start finds no branch
// and runs the ERP client's branch setup, which writes the new one. When the
// user kept the local database, config.json remembers the old branch
// ("launcher.branch.reuse.from") and that start renames the old branch's
// database to the new branch's name, so no snapshot has to be downloaded.
//
// No state is kept here: everything lives in config.json (written only
// through `ImplementationConfig::update`) and on the managed server. No
// database is ever dropped: one that does not take the new name stays under
// its old one.
//
// Threads: `request`, `validate` and `reuseDatabaseIfRequested` BLOCK on the
// network or on psql; call them on a worker thread, never on the Qt main
// thread. `clearBranch` blocks on one small file write. Any thread; calls may
// run at once.
//
// The portal calls carry no bearer token (the requests are the portal's
// business to judge) and follow no redirect out of the portal's API (its
// 3xx is then an HTTPStatusError), so neither the texts nor the code reach
// another host. The code never reaches a log or an error text.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Models/ImplementationKey.hpp"
#include "RemoteSupport/KeswaAPI.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "Services/Runtimes/PostgresClient.hpp"

namespace orvenkast {

class SnapshotService;

/// The reuse of a kept branch database, as the start road calls it.
/// `BranchChangeService` is the one the launcher uses; it only answers with
/// a running managed server, so a test of the road gives its own to choose
/// the reuse's line and to see whether the road asked at all.
class BranchDatabaseReuse {
public:
    virtual ~BranchDatabaseReuse() = default;
    /// Renames the previous branch's database when a change asked for it;
    /// the reason when it could not. Blocks; never throws.
    virtual std::optional<std::string> reuseDatabaseIfRequested(const ImplementationKey& key) const noexcept = 0;
};

class BranchChangeService final : public BranchDatabaseReuse {
public:
    /// The portal's answer to a code.
    enum class CodeResult {
        valid,        ///< a 2xx whose JSON object holds "valid": true
        invalid,      ///< 400, or a 2xx without "valid": true
        rateLimited,  ///< 429: too many attempts for now
    };

    struct Settings {
        /// The portal's client (its API base: AppConfig's).
        KeswaAPI api;
        /// Where the remote-support public status lies, whose device id goes
        /// with a request.
        RemoteSupportPaths::Layout remoteSupportLayout;
        /// psql of the managed server.
        PostgresClient client;
        /// The recovery of a database left under its previous name by a
        /// killed restore; never null. Not owned: it must outlive this service.
        SnapshotService* snapshotService = nullptr;
        /// The computer's name as the request sends it.
        std::function<std::string()> computerName;

        /// AppConfig's portal, the installed remote-support layout, the
        /// managed server's client, `SnapshotService::shared()` and
        /// `SystemSupport::computerName`.
        static Settings builtIn();
    };

    /// The portal paths, relative to its API base.
    static constexpr std::string_view requestsPath = "branch-change/requests";
    /// The configuration key that remembers the kept database's branch.
    static constexpr std::string_view reuseKey = "launcher.branch.reuse.from";

    explicit BranchChangeService(Settings settings);
    BranchChangeService(const BranchChangeService&) = delete;
    BranchChangeService& operator=(const BranchChangeService&) = delete;

    /// The one instance over the built-in settings, made at first use and
    /// never destroyed.
    static BranchChangeService& shared();

    const Settings& settings() const { return settings_; }

    /// Files a branch-change request: POST "branch-change/requests" with
    /// {"companyName": key.enterpriseName, "deviceName": the computer's name,
    /// "deviceId": the remote-support device id or null, "requesterName",
    /// "description"} (texts unchanged), no bearer, 20 s. Returns the
    /// answer's text "id" as it came (also an empty one).
    ///
    /// Throws URLError for a transport failure; HTTPStatusError for a status
    /// outside 2xx; LauncherError "La respuesta de <url> no es JSON válido."
    /// for an answer that is not a JSON object or array; LauncherError
    /// "Keswa devolvió una solicitud vacía." when it holds no text "id";
    /// CancellationError when `stop` was requested before sending. Blocks.
    std::string request(const ImplementationKey& key, std::string_view requester, std::string_view description,
                        std::stop_token stop = {}) const;

    /// Sends the code typed for a request: POST
    /// "branch-change/requests/<id>/validate" with {"code"}, the id as one
    /// percent-encoded path segment (a blank is %20), no bearer, 20 s. 400 is
    /// `invalid` and 429 `rateLimited`; a 2xx is `valid` only when its JSON
    /// object holds "valid": true (a Boolean), else `invalid`.
    ///
    /// Throws LauncherError "La dirección del portal no es válida: <path>"
    /// before sending for an id the portal client refuses ("." or "..", or
    /// one holding "/" or "\\", which a server could decode into another
    /// endpoint); HTTPStatusError for another status outside 2xx; the JSON
    /// reader's LauncherError for a 2xx that is not a JSON object or array;
    /// URLError and CancellationError as `request`. Blocks.
    CodeResult validate(std::string_view requestId, std::string_view code, std::stop_token stop = {}) const;

    /// After an accepted code: removes every "branch", "branch.name",
    /// "postgres.database" and "launcher.branch.reuse.from" entry (all
    /// duplicates) and, when `keepDatabase` and the implementation has a
    /// valid branch database (`ImplementationConfig::localDatabase`), appends
    /// "launcher.branch.reuse.from" = the old branch. Nothing happens when
    /// the implementation has no config.json. Throws what the configuration's
    /// update throws (the file then stays as it was). Blocks on the disk.
    void clearBranch(const ImplementationKey& key, bool keepDatabase) const;

    /// At a start, once a branch is configured: when config.json remembers a
    /// kept database of another branch, renames it to the new branch's
    /// database name, provided the new branch has no database yet (checked
    /// after putting back a database that a killed restore left under its
    /// previous name), the old one exists, is an Orvenkast database and holds
    /// no unsent transaction of its branch. The reuse key is removed once
    /// found, whatever happens, so this is tried once.
    ///
    /// Returns nothing when the old database now bears the new name or there
    /// was nothing to do (no key; a key that is no integer above 0, equals
    /// the new branch or names no safe database; the new database exists),
    /// else one line for the status and the log, <old> and <new> the branches:
    ///  - "No se pudo reutilizar la base local de la sucursal <old> (<error>);
    ///    se descargará la de la sucursal <new>." (a query or the rename failed);
    ///  - "No se encontró la base local de la sucursal <old>; se descargará la
    ///    de la sucursal <new>.";
    ///  - "La base local de la sucursal <old> no es una base de Orvenkast; se
    ///    descargará la de la sucursal <new>.";
    ///  - "No se pudo leer el estado de sincronización de la sucursal <old>;
    ///    se descargará la de la sucursal <new>.";
    ///  - "La sucursal <old> tiene <n> transacciones sin enviar al servidor,
    ///    así que no se reutilizó su base: se descargará la de la sucursal
    ///    <new>. La base de la sucursal <old> se conserva."
    /// Never throws; blocks for up to five psql runs.
    std::optional<std::string> reuseDatabaseIfRequested(const ImplementationKey& key) const noexcept override;

private:
    std::optional<std::string> reuse(const ImplementationKey& key, std::int64_t oldBranch) const;
    bool databaseExists(const std::string& database) const;

    Settings settings_;
};

}  // namespace orvenkast
