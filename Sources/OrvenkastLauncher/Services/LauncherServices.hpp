#pragma once
// The services that the view model, the views and the dialogs call, each
// behind a small interface so that tests can give fakes. The built-in ones
// wrap the real services (their shared instances, or instances over given
// settings).
//
// Every operation that talks to a server, runs a child or waits BLOCKS:
// the main-thread code calls them through `mainthread::onWorker`, never on
// the main thread itself. `isConfigured`, `jar` and `hasRunnableApplication`
// are quick file tests and may run anywhere.

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Config/Environment.hpp"
#include "Models/ImplementationKey.hpp"
#include "Services/Client/ApplicationFiles.hpp"
#include "Services/Client/JavaClient.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Databases/MigrationTypes.hpp"
#include "Services/SelfUpdate/SelfUpdater.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

class BranchChangeService;
class JavaRuntime;
class ManagedPostgres;
class MigrationService;
class RustDeskInstaller;
class SnapshotService;

/// The launcher's Java 8 runtime (`JavaRuntime`).
class IJavaRuntime {
public:
    virtual ~IJavaRuntime() = default;
    /// Makes sure a working runtime is installed. Blocks; throws its failure.
    virtual void ensure(const StatusCallback& status, std::stop_token stop) = 0;
    /// The runtime's home, the client's JAVA_HOME (`Paths::java8Home` built in).
    virtual std::filesystem::path javaHome() const = 0;
};

/// The managed PostgreSQL server (`ManagedPostgres`).
class IManagedPostgres {
public:
    virtual ~IManagedPostgres() = default;
    /// Brings the server to running and answering. Blocks; throws its failure.
    virtual void ensure(const StatusCallback& status, std::stop_token stop) = 0;
    /// The server answers now. Blocks for one probe; never throws.
    virtual bool isReady() const = 0;
};

/// The ERP client's files (`ApplicationFiles`).
class IApplicationFiles {
public:
    virtual ~IApplicationFiles() = default;
    virtual std::optional<std::filesystem::path> jar(const ImplementationKey& key) const = 0;
    virtual bool hasRunnableApplication(const ImplementationKey& key) const = 0;
    /// Blocks on the network; throws as `ApplicationFiles::sync`.
    virtual ApplicationFiles::Outcome sync(const ImplementationKey& key, const StatusCallback& status,
                                           std::stop_token stop) const = 0;
};

/// The launcher's own update and relocation (`SelfUpdater`).
class ISelfUpdater {
public:
    virtual ~ISelfUpdater() = default;
    virtual void cleanUpPreviousVersion() const = 0;
    /// Blocks on the network and the bundle's files; never throws.
    virtual SelfUpdater::Outcome update(const StatusCallback& status, std::stop_token stop) const = 0;
    /// True when another copy opens and this instance is asked to end.
    virtual bool moveToInstalledLocationIfNeeded() const = 0;
    /// Opens a new instance of `bundle` and asks this one to end.
    virtual void relaunch(const std::filesystem::path& bundle) const = 0;
};

/// Runs of the ERP client (`JavaClient`) for one implementation.
class IJavaClients {
public:
    virtual ~IJavaClients() = default;
    /// The branch-setup run; blocks up to `timeout`. Throws as `JavaClient`.
    virtual JavaClient::SetupResult runBranchSetup(const ImplementationKey& key, const std::filesystem::path& jar,
                                                   const Environment& environment, std::chrono::milliseconds timeout,
                                                   std::stop_token stop) = 0;
    /// A normal run watched for `startupWindow`. Throws as `JavaClient`.
    virtual JavaClient::LaunchResult launch(const ImplementationKey& key, const std::filesystem::path& jar,
                                            const Environment& environment,
                                            std::chrono::milliseconds startupWindow) = 0;
};

/// RustDesk and the remote-support enrolment (`RustDeskInstaller`).
class IRustDeskInstaller {
public:
    virtual ~IRustDeskInstaller() = default;
    /// Installs what is missing and enrols this Mac with `token`. Blocks;
    /// throws on any failure.
    virtual void enroll(const std::string& token, const StatusCallback& status, std::stop_token stop) = 0;
    /// Read afresh; only reads, never fails.
    virtual bool isConfigured() const = 0;
};

/// The PC credential service, as the PC approval dialog uses it.
class IPcCredentialService {
public:
    virtual ~IPcCredentialService() = default;
    /// Blocks; never fails.
    virtual PcCredentialService::Status poll(const ImplementationKey& key) = 0;
    /// Blocks; never fails.
    virtual PcCredentialService::CodeResult enroll(const ImplementationKey& key, const std::string& code) = 0;
    /// May block on the identity's first load.
    virtual std::string fingerprintDisplay() = 0;
};

/// The branch change with its database reuse.
class IBranchChangeService {
public:
    /// The portal's answer to a code.
    enum class CodeResult { valid, invalid, rateLimited };

    virtual ~IBranchChangeService() = default;
    /// At a start, once a branch is configured: renames the previous
    /// branch's database when a change asked for it; the reason when it
    /// could not. Blocks; never throws.
    virtual std::optional<std::string> reuseDatabaseIfRequested(const ImplementationKey& key) = 0;
    /// Files a branch-change request; its id. Blocks; throws.
    virtual std::string request(const ImplementationKey& key, const std::string& requester,
                                const std::string& description) = 0;
    /// Blocks; throws.
    virtual CodeResult validate(const std::string& requestId, const std::string& code) = 0;
    /// Removes the branch from the configuration. Throws.
    virtual void clearBranch(const ImplementationKey& key, bool keepDatabase) = 0;
};

/// The branch snapshots of the start of a managed implementation.
class ISnapshotService {
public:
    virtual ~ISnapshotService() = default;
    /// Blocks; throws PcAccessError for a refusal of this PC, else its failure.
    virtual bool restoreOnInstallationChange(const ImplementationKey& key, const StatusCallback& status,
                                             std::stop_token stop) = 0;
    /// Blocks; throws as above.
    virtual bool applyIfNeeded(const ImplementationKey& key, const StatusCallback& status, std::stop_token stop) = 0;
    /// Blocks; never throws.
    virtual bool localDatabaseExists(const ImplementationKey& key) = 0;
};

/// The migration of an older database into the managed server.
class IMigrationService {
public:
    virtual ~IMigrationService() = default;
    /// Blocks; throws on any failure.
    virtual void migrate(const ImplementationKey& key, MigrationSource source,
                         const std::optional<std::filesystem::path>& sqlFile, const std::string& confirmation,
                         const StatusCallback& status, std::stop_token stop) = 0;
    /// Stores the connection in the configuration. Throws.
    virtual void saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection& connection) = 0;
    /// Marks the implementation's migration journal completed. Never throws.
    virtual void markCompleted(const ImplementationKey& key) = 0;
    /// Appends the failure to the migration error log; the record written.
    virtual std::string logFailure(const ImplementationKey& key, const std::string& stage,
                                   const std::exception_ptr& error) = 0;
    /// The migration error log ("migration-errors.log" in the data folder).
    virtual std::filesystem::path errorLog() const = 0;
};

// --- Built-in services ---

namespace services {

std::shared_ptr<IJavaRuntime> javaRuntime(JavaRuntime& runtime);
std::shared_ptr<IManagedPostgres> managedPostgres(ManagedPostgres& server);
std::shared_ptr<IApplicationFiles> applicationFiles(const ApplicationFiles& files);
std::shared_ptr<ISelfUpdater> selfUpdater(std::shared_ptr<const SelfUpdater> updater);
/// `JavaClient` over these settings.
std::shared_ptr<IJavaClients> javaClients(JavaClient::Settings settings);
/// `RustDeskInstaller` (the shared one without an argument). The installer
/// must outlive the result.
std::shared_ptr<IRustDeskInstaller> rustDeskInstaller(const RustDeskInstaller& installer);
std::shared_ptr<IRustDeskInstaller> rustDeskInstaller();
std::shared_ptr<IPcCredentialService> pcCredentialService(PcCredentialService& service);
/// `BranchChangeService` (the shared one without an argument). The service
/// must outlive the result.
std::shared_ptr<IBranchChangeService> branchChangeService(const BranchChangeService& service);
std::shared_ptr<IBranchChangeService> branchChangeService();
std::shared_ptr<ISnapshotService> snapshotService(SnapshotService& service);
/// `MigrationService` (the shared one without an argument). The service must
/// outlive the result.
std::shared_ptr<IMigrationService> migrationService(MigrationService& service);
std::shared_ptr<IMigrationService> migrationService();

}  // namespace services
}  // namespace orvenkast
