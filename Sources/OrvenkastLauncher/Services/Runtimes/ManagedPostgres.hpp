#pragma once
// The launcher's own PostgreSQL server: downloaded from the maker's download
// server, unpacked below the data folder, initialised with a fixed superuser,
// UTF8, the es-MX ICU collation and scram-sha-256, started on its own local
// port and left running when the launcher quits. There is no stop, restart or
// uninstall: a server that already answers (also one an earlier launcher
// started) is used as it is.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Clock.hpp"
#include "Foundation/URL.hpp"
#include "Services/Runtimes/PostgresClient.hpp"
#include "Services/Runtimes/RuntimePackage.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

/// The managed PostgreSQL server as the view model uses it.
/// `ManagedPostgres` is the one the launcher uses; a test gives its own to
/// hold the shared server task until it lets it go on, to make the server
/// stop answering at a chosen moment, and to count the calls the busy hold
/// and the shared task rest on.
class ManagedServer {
public:
    virtual ~ManagedServer() = default;
    /// Brings the server to running and answering. Blocks; throws its failure.
    virtual void ensure(const StatusCallback& status, std::stop_token stop = {}) = 0;
    /// The server answers now. Blocks for one probe; never throws.
    virtual bool isReady() const = 0;
};

class ManagedPostgres final : public ManagedServer {
public:
    /// The answer of one probe of the server.
    enum class State { accepting, starting, notResponding };

    struct Settings {
        /// The "postgres" folder: pgsql/, data/, install.tmp, postgres.log.
        std::filesystem::path root;
        PostgresConnection connection;
        URL packageURL;
        /// Lower-case hex SHA-256 the downloaded package must have; empty
        /// checks nothing (a development deployment only).
        std::string packageSHA256;
        /// Where the package is downloaded to before it is extracted.
        std::filesystem::path temporaryDirectory;
        /// Time as the waits see it (tests pass a manual clock, so that three
        /// minutes of waiting take milliseconds); the wall time names a data
        /// folder moved aside.
        std::shared_ptr<const Clock> clock = Clock::system();
        /// The most bytes the package download takes (it is published without
        /// a size): past it the download stops with "La respuesta de <url> es
        /// demasiado grande (más de <n> bytes).". 4 GiB built in.
        std::int64_t maximumPackageSize = std::int64_t{4} * 1024 * 1024 * 1024;

        /// The built-in settings: the data folder's postgres folder, port
        /// 25005, the managed superuser and password, the package URL and
        /// digest of the deployment, the system's temporary folder.
        static Settings builtIn();
    };

    /// The seven files whose presence marks a complete installation, relative
    /// to the "pgsql" folder, in the order in which a failure names them.
    static const std::vector<std::string>& requiredFiles();

    /// Free space the installation needs before the download starts (600 MiB).
    static constexpr std::int64_t requiredFreeSpace = 629'145'600;

    explicit ManagedPostgres(Settings settings);
    ManagedPostgres(const ManagedPostgres&) = delete;
    ManagedPostgres& operator=(const ManagedPostgres&) = delete;

    /// The single instance over the built-in settings, made at first use.
    static ManagedPostgres& shared();

    /// Brings the server from whatever state it is found in to running and
    /// answering: installs the package when a required file is missing,
    /// creates the cluster when there is none, starts the server when it does
    /// not answer and waits for it (up to three minutes). When it already
    /// answers, that costs one pg_isready run and reports nothing.
    ///
    /// Blocks for the whole of that (a download of hundreds of MB, initdb, a
    /// start after a crash): never call it on the main thread. Calls on one
    /// instance never overlap; a second caller waits for the first (and its
    /// wait ends with CancellationError when its stop is requested).
    ///
    /// A server that answers on the port but whose lock file in our own data
    /// folder does not name our own running server is refused: the launcher
    /// sends neither its password nor a branch's data to another server.
    ///
    /// Throws StageError whose stage names the step that failed ("Descarga de
    /// PostgreSQL", "Inicio del servidor PostgreSQL", ...); the failure is also
    /// written to the diagnostic log. A failed installation leaves neither the
    /// archive nor the extraction folder behind; an existing cluster is never
    /// deleted or replaced.
    void ensure(const StatusCallback& status, std::stop_token stop = {}) override;

    /// True when the server answers that it accepts connections and it is our
    /// own server. Blocks for one pg_isready run (at most 6 s); never throws,
    /// changes nothing and waits for no running `ensure`.
    bool isReady() const override;

    /// The managed psql: <root>/pgsql/bin/psql.
    std::filesystem::path psql() const;
    /// A client for this server's psql and connection.
    PostgresClient client() const;

    const Settings& settings() const { return settings_; }

    // The steps below are public so that tests can drive each on its own;
    // `ensure` is the one entry point for everyone else.

    /// One pg_isready run: 0 is accepting, 1 starting, anything else (also a
    /// missing tool or a run that fails) not responding. Never throws.
    State probe() const;
    /// Every required file exists; stops at the first missing one.
    bool isInstallationComplete() const;
    /// The last five non-empty lines of the server log joined with blanks,
    /// blanks and tabs trimmed; "" for a missing or unreadable log. Reads only
    /// the end of the file: the log grows forever and is never rotated.
    std::string logTail() const;
    /// The process id on the first non-empty line of data/postmaster.pid, or
    /// no value when the file is missing, unreadable or not such a number.
    std::optional<std::int32_t> postmasterPID() const;
    /// The process runs an executable named exactly "postgres" below the root
    /// (symbolic links of the root resolved).
    bool isManagedPostgres(std::int32_t pid) const;
    /// Deletes a postmaster.pid that does not name our own running server.
    void removeStaleLock() const;

    /// The log tail of a whole log text, as logTail() reads it (for tests).
    static std::string logTailOf(std::string_view logText);
    /// The pid of a postmaster.pid text, as postmasterPID() reads it.
    static std::optional<std::int32_t> postmasterPIDOf(std::string_view lockText);
    /// Whether a top-level item of the package is left out of the
    /// installation: "data" (in any letter case; an existing cluster is never
    /// replaced), the extraction folder and the folders moved aside.
    static bool isSkippedPackageItem(std::string_view name);

private:
    std::filesystem::path pgsqlFolder() const { return settings_.root / "pgsql"; }
    std::filesystem::path dataFolder() const { return settings_.root / "data"; }
    std::filesystem::path stagingFolder() const { return settings_.root / "install.tmp"; }
    std::filesystem::path logFile() const { return settings_.root / "postgres.log"; }

    void ensureBinaries(const StatusCallback& status, std::string& stage, std::stop_token stop);
    void installPackage(const std::filesystem::path& archive, const StatusCallback& status, std::string& stage);
    void initializeIfNeeded(const StatusCallback& status);
    void start(const StatusCallback& status, std::stop_token stop);
    void waitUntilReady(const StatusCallback& status, std::stop_token stop);
    /// The answering server is ours (see `ensure`); throws LauncherError otherwise.
    void requireOwnServer() const;
    bool isOwnServerRunning() const;

    Settings settings_;

    // Held over the whole of `ensure`: two installations, initialisations or
    // starts would share the extraction folder, the data folder and the port.
    ExclusiveTurn ensureTurn_;
};

}  // namespace orvenkast
