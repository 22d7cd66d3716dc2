#pragma once
// The road of one start of an implementation, from the Java runtime to the
// ERP client's launch, as one blocking call: the Java runtime, the wait for
// the managed server of a managed implementation, the client's files, the
// jar, the client's environment, the branch setup when no branch is
// configured, the branch database of a managed implementation (the reuse of
// the previous branch's database, the installation change, the snapshot,
// the local database) and the launch. The managed server itself is the
// caller's (the view model shares one task for it among everything that
// needs it): the road only waits for its answer through `awaitManagedServer`.
// How a stop is shown, and whether a maintenance exit is retried, is the
// caller's to decide; the road only says how it ended.
//
// The progress lines go through the given callbacks in the order the steps
// write them, the stops' own lines excepted: "Verificando..." and the
// files' outcome, "Configure la sucursal para este equipo...", "Preparando
// la base local de la sucursal...", the reuse's message, "No se pudo
// consultar el servidor; se inicia con la base local." and "Iniciando
// <iname>...", with the services' own lines between them. The diagnostic
// lines "StartApp(<iname>)…" are written here.
//
// Threads: `run` blocks for the whole road (downloads, the managed server's
// wait, the branch setup up to its time limit, the launch's start-up
// window) and reads the implementation's configuration; call it on a worker
// thread, never the main thread. The object holds no state of its own and
// may be shared. A stop request (the launcher quits) ends the road at the
// next step, without any later step, diagnostic line or client start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "Config/Environment.hpp"
#include "Models/DatabaseMode.hpp"
#include "Models/ImplementationKey.hpp"
#include "Services/Client/ApplicationFiles.hpp"
#include "Services/Client/JavaClient.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

class LogFile;

class ImplementationStart {
public:
    /// Blocks until the managed server answers, or will not: none when it
    /// answers, else why not (the text after "No se pudo iniciar
    /// PostgreSQL: "). At a stop request it throws CancellationError, also
    /// when the answer can no longer come.
    using ManagedServerWait = std::function<std::optional<std::string>(std::stop_token)>;

    struct Settings {
        std::shared_ptr<JavaInstallation> javaRuntime;
        std::shared_ptr<const ClientFiles> applicationFiles;
        std::shared_ptr<const ClientRuns> clients;
        std::shared_ptr<const BranchDatabaseReuse> branchDatabaseReuse;
        std::shared_ptr<BranchSnapshots> snapshots;
        /// Called on the road's thread, after the Java runtime, for a
        /// managed implementation only.
        ManagedServerWait awaitManagedServer;
        /// The launcher's own environment: its PATH follows the runtime's
        /// bin folder in the client's PATH.
        Environment environment;
        /// The client's branch-setup run, and how long a launched client is
        /// watched before the start counts as running.
        std::chrono::milliseconds branchSetupTimeout{600'000};
        std::chrono::milliseconds startupWindow{3000};
        /// Must outlive every run (the shared logs live for the process).
        LogFile* diagnosticLog = nullptr;
    };

    /// Where a road reports, from its own thread: `status` takes each
    /// progress line (an empty one clears the status line); `transientStatus`
    /// a line that shows for a while and then goes ("Aplicación
    /// actualizada."). Both must keep the order of their calls between them.
    struct Progress {
        StatusCallback status;
        StatusCallback transientStatus;
    };

    // --- How a road ended ---

    /// The managed server does not answer; `reason` as `ManagedServerWait` gives it.
    struct ManagedServerUnavailable {
        std::string reason;
    };
    /// The client still runs at the end of its start-up window.
    struct Running {};
    /// The client exited within the window, not for maintenance. `code` is
    /// the exit code, or the signal's number when a signal ended it.
    struct Exited {
        std::int32_t code = 0;
        std::string summary;
    };
    /// The client exited with 42 within the window: the implementation is in
    /// maintenance and may be started again later.
    struct Maintenance {
        Exited exit;
    };
    /// The branch setup ended without an exit with 42; `timedOut` when its
    /// time limit passed (the summary is then "").
    struct SetupNotCompleted {
        bool timedOut = false;
        std::string summary;
    };
    /// A server check of the branch database refused this PC (`PcAccessError`).
    struct PcRefused {
        std::string code;
        std::string description;
    };
    /// The branch's local database does not exist after the server checks;
    /// the description of the check that failed in this road, if one did.
    struct NoLocalDatabase {
        std::optional<std::string> serverCheckFailure;
    };
    /// No client jar is installed for the implementation's environment.
    struct NoApplicationJar {};
    /// The Java runtime, the stored connection ("La conexión PostgreSQL
    /// anterior no es válida: …"), the branch setup's start or the client's
    /// start threw; "StartApp(<iname>) failed: <description>" is logged.
    struct Failed {
        std::string description;
    };
    using Result = std::variant<Running, Maintenance, Exited, SetupNotCompleted, PcRefused, NoLocalDatabase,
                                NoApplicationJar, ManagedServerUnavailable, Failed>;

    explicit ImplementationStart(Settings settings);

    /// The whole road for the implementation `key` in database `mode`.
    /// Blocks; never throws (a stop request gives `Failed` with the
    /// cancellation's description, unlogged).
    Result run(const ImplementationKey& key, DatabaseMode mode, const Progress& progress,
               std::stop_token stop = {}) const;

    /// The files step alone: offline, the offline message and nothing else;
    /// otherwise "Verificando...", the sync with its lines, then "" when
    /// nothing changed, "Aplicación actualizada." as a transient line, the
    /// offline message or the kept files' message; a failure is the line
    /// "Error de validación: <description>". Never fails; blocks.
    void syncApplicationFiles(const ImplementationKey& key, const Progress& progress, std::stop_token stop = {}) const;

private:
    Result road(const ImplementationKey& key, DatabaseMode mode, const Progress& progress,
                const std::stop_token& stop) const;
    Environment clientEnvironment(const ImplementationKey& key, DatabaseMode mode) const;
    /// The branch database's steps; none when the road goes on to the launch.
    std::optional<Result> prepareBranchDatabase(const ImplementationKey& key, const Progress& progress,
                                                const std::stop_token& stop) const;

    Settings settings_;
};

}  // namespace orvenkast
