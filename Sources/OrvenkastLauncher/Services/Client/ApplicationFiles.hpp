#pragma once
// The ERP client's files (its jar and everything beside it), kept in step
// with the implementation's ERP server: the server publishes them in its
// folder "downloads/erp/" with a release manifest, "list.txt", and the
// environment's ERP folder holds the local copy, shared by every
// implementation of that environment.
//
// A synchronisation downloads every listed file that is missing or differs
// (size first, so a file of another size is never read; then a streamed
// SHA-1, several files read at once), one after the other, each to a hidden
// sibling of its destination, checks it against its entry, and only when
// every one of them was checked renames them into place, in manifest
// order. Files the manifest does not list are never touched, files that match are never rewritten, and no
// temporary file outlives the run. When the server cannot be reached or
// answers with an error status, the installed files stay in use.
//
// One synchronisation per ERP folder runs at a time, in this process and
// across launchers: an exclusive flock(2) on "<folder name>.lock" beside the
// folder, waited for (a stop request ends the wait). So two implementations
// of one environment prepared at once, against two servers, end with one
// server's release instead of one server's jar beside the other's
// libraries. Under that lock the next sync also removes what a killed one
// left (its downloads, verified or cut), never a file of a live process.
//
// Trust: the SHA-1 comes from the same server as the file, so it gives
// integrity, not authenticity; that rests on TLS to the https ERP hosts
// (the HTTP client always verifies). Every path is written through
// `ReleaseManifest::destinationForWriting`, so neither a listed path nor a
// symbolic link inside the ERP folder leads a write outside it; a link at a
// destination is replaced by the rename, never followed.

#include <chrono>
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
#include "Services/StatusCallback.hpp"

namespace orvenkast {

/// The client's files as the view model and the start road use them.
/// `ApplicationFiles` is the one the launcher uses; a test gives its own to
/// hold a sync until it lets it go on, to see the order in which the
/// environments are synced and to say which environments have a jar.
class ClientFiles {
public:
    /// The result of a synchronisation.
    struct Outcome {
        enum class Kind {
            /// Every listed file already matched; nothing was downloaded.
            unchanged,
            /// At least one file was downloaded, checked and moved into place.
            updated,
            /// The process is, or has just been marked, offline; no installed
            /// file was replaced.
            offline,
            /// The server answered an HTTP error status; no installed file was
            /// replaced; `message` (for the status line) says so.
            kept,
        };
        Kind kind = Kind::unchanged;
        std::string message;

        static Outcome unchanged() { return {Kind::unchanged, {}}; }
        static Outcome updated() { return {Kind::updated, {}}; }
        static Outcome offline() { return {Kind::offline, {}}; }
        static Outcome kept(std::string message) { return {Kind::kept, std::move(message)}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    virtual ~ClientFiles() = default;
    /// The client's jar of the key's environment; none when there is none.
    /// A file test; any thread.
    virtual std::optional<std::filesystem::path> jar(const ImplementationKey& implementation) const = 0;
    /// Whether `jar` finds one.
    virtual bool hasRunnableApplication(const ImplementationKey& implementation) const = 0;
    /// Brings the environment's files in step with the server. Blocks on
    /// the network and the disk.
    virtual Outcome sync(const ImplementationKey& implementation, const StatusCallback& status,
                         std::stop_token stop = {}) const = 0;
};

class ApplicationFiles final : public ClientFiles {
public:
    /// The ERP server's base URL for an implementation (environment, name).
    /// It may block (a name lookup of a few seconds) and must not throw.
    using BaseURLFunction = std::function<URL(std::string_view environment, std::string_view name)>;

    struct Settings {
        /// `ErpAddress::shared().baseURL` built in. No shipped build has a
        /// switch that bends it: tests pass their own function.
        BaseURLFunction baseURL;
        /// The local copy's folder of an environment; `Paths::erpFolder`.
        std::function<std::filesystem::path(std::string_view environment)> erpFolder;
        /// GET of list.txt (its body is kept in memory: at most 16 MiB).
        std::chrono::milliseconds manifestTimeout = std::chrono::seconds(15);
        /// A file's download: idle limit and limit on the whole transfer.
        std::chrono::milliseconds fileTimeout = std::chrono::seconds(30);
        std::chrono::milliseconds fileTransferTimeout = std::chrono::seconds(14'400);
        /// How often a sync that waits for the folder's lock tries again.
        std::chrono::milliseconds lockRetryInterval = std::chrono::milliseconds(100);
        std::shared_ptr<const Clock> clock;

        static Settings builtIn();
    };

    static constexpr std::string_view manifestKeptMessage =
        "No se pudo verificar la actualización — se usarán los archivos instalados.";
    static constexpr std::string_view fileKeptMessage =
        "No se pudo completar la actualización — se usarán los archivos instalados.";

    explicit ApplicationFiles(Settings settings);
    ApplicationFiles(const ApplicationFiles&) = delete;
    ApplicationFiles& operator=(const ApplicationFiles&) = delete;

    /// The instance over the built-in settings, made at first use.
    static ApplicationFiles& shared();

    /// The client's jar: <ERP folder>/target/orvenkast-erp-client.jar, else
    /// <ERP folder>/orvenkast-erp-client.jar; the first path at which any
    /// item exists (a link counts, even a dangling one); none when neither
    /// does. Only the key's environment is used. A file-existence check; any
    /// thread.
    std::optional<std::filesystem::path> jar(const ImplementationKey& implementation) const override;
    /// Whether `jar` finds one.
    bool hasRunnableApplication(const ImplementationKey& implementation) const override;

    /// Brings the environment's ERP folder in step with the release manifest
    /// of the implementation's server:
    ///  1. offline: `offline` at once, without a request;
    ///  2. the server's base URL (settings), its "downloads/erp/" folder;
    ///  3. the ERP folder is created with its parents;
    ///  4. the folder's lock is waited for; then every download that a
    ///     killed sync left anywhere below the folder, of a process that has
    ///     ended (`ReleaseFetch::uniqueSiblingNamings`, `AbandonedFiles`), is
    ///     removed, each with the diagnostic line "Se eliminó la descarga
    ///     abandonada <path>."; offline meanwhile: `offline`;
    ///  5. list.txt (15 s): an error status writes "Error HTTP al descargar
    ///     list.txt: <code>" to the diagnostic log and gives `kept` with
    ///     `manifestKeptMessage`; a connectivity error marks the process
    ///     offline and gives `offline`;
    ///  6. its lines in order, by the lenient reader (short lines and sizes
    ///     that are not decimal are skipped, extra fields ignored, negative
    ///     sizes taken): a line whose file does not match gets the status line
    ///     "Actualizando: <path>..." and is downloaded to
    ///     ".<name>.<pid>-<UUID>.download" beside its destination (a negative
    ///     size without an expected size, else with it) and checked;
    ///  7. when every line was handled, the downloads get mode 0644 and are
    ///     renamed over their destinations in manifest order.
    /// `unchanged` when nothing was downloaded, else `updated`. A download's
    /// error status gives `kept` with `fileKeptMessage`; a connectivity error
    /// marks the process offline and gives `offline`; neither replaces an
    /// installed file.
    ///
    /// Throws LauncherError "SHA-1 inválido en el manifiesto para <path>.",
    /// "El manifiesto contiene una ruta fuera de la carpeta de instalación."
    /// (also for a symbolic link inside the folder that leads outside it) and
    /// "El archivo descargado no coincide con su SHA-1: <path>" at the line
    /// where they come, after the downloads before it; the errors of the
    /// folder, the lock, other transport failures and a failed rename
    /// (destinations renamed before it stay renamed); CancellationError when
    /// `stop` is requested (in the lock wait, a request, between files).
    /// Paths in texts go through `text::quotedForMessage`. Whatever the way
    /// out, the run's temporary files are removed (folders a download created
    /// may stay) and the lock is released.
    ///
    /// Blocks on the network and the disk: call it on a worker thread.
    /// `status` is called on the calling thread.
    Outcome sync(const ImplementationKey& implementation, const StatusCallback& status,
                 std::stop_token stop = {}) const override;

    /// The folder's lock file: "<folder name>.lock" beside it.
    static std::filesystem::path lockFile(const std::filesystem::path& erpFolder);

private:
    Settings settings_;
};

}  // namespace orvenkast
