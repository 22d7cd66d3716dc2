/*
 * Puts the launcher's concrete services behind the interfaces of the `services` namespace, so that
 * a caller can hold a shared pointer to an interface and be given another implementation of it.
 * Each adapter in the unnamed namespace passes its calls on to one service, and the factories at
 * the end are the way to get one. Calls run on the caller's thread, and nothing is caught here, so
 * a service's blocking and exceptions reach the caller. Most adapters only refer to their service,
 * which must therefore outlive them; the self-updater is shared and the Java client settings are
 * owned.
 */
#include "Services/LauncherServices.hpp"

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "Services/Databases/MigrationService.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/RemoteSupport/RustDeskInstaller.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"

namespace orvenkast::services {

namespace {

// Adds no state of its own: two adapters over the same runtime see the same installation state,
// because `javaHome` and `ensure` both ask the runtime each time.
class JavaRuntimeService final : public IJavaRuntime {
public:
    explicit JavaRuntimeService(JavaRuntime& runtime) : runtime_(runtime) {}
    void ensure(const StatusCallback& status, std::stop_token stop) override { runtime_.ensure(status, stop); }
    std::filesystem::path javaHome() const override { return runtime_.javaHome(); }

private:
    // Not owned. The shared pointer that the factory returns keeps only the adapter alive, so the
    // runtime has to exist until its last copy is gone.
    JavaRuntime& runtime_;
};

class ManagedPostgresService final : public IManagedPostgres {
public:
    explicit ManagedPostgresService(ManagedPostgres& server) : server_(server) {}
    void ensure(const StatusCallback& status, std::stop_token stop) override { server_.ensure(status, stop); }
    // Asked of the server on every call, never remembered from an earlier `ensure`, so the answer
    // follows a server that has stopped since.
    bool isReady() const override { return server_.isReady(); }

private:
    ManagedPostgres& server_;
};

class ApplicationFilesService final : public IApplicationFiles {
public:
    explicit ApplicationFilesService(const ApplicationFiles& files) : files_(files) {}
    std::optional<std::filesystem::path> jar(const ImplementationKey& key) const override { return files_.jar(key); }
    bool hasRunnableApplication(const ImplementationKey& key) const override {
        return files_.hasRunnableApplication(key);
    }
    ApplicationFiles::Outcome sync(const ImplementationKey& key, const StatusCallback& status,
                                   std::stop_token stop) const override {
        return files_.sync(key, status, stop);
    }

private:
    // Being a reference to const, it lets the adapter call only const operations, `sync` included.
    const ApplicationFiles& files_;
};

class SelfUpdaterService final : public ISelfUpdater {
public:
    // The pointer must not be null: every method dereferences it without a check.
    explicit SelfUpdaterService(std::shared_ptr<const SelfUpdater> updater) : updater_(std::move(updater)) {}
    void cleanUpPreviousVersion() const override { updater_->cleanUpPreviousVersion(); }
    SelfUpdater::Outcome update(const StatusCallback& status, std::stop_token stop) const override {
        return updater_->update(status, stop);
    }
    bool moveToInstalledLocationIfNeeded() const override { return updater_->moveToInstalledLocationIfNeeded(); }
    void relaunch(const std::filesystem::path& bundle) const override { updater_->relaunch(bundle); }

private:
    // Shared ownership, unlike the reference adapters: the updater lives at least as long as this
    // object, so the caller may drop its own pointer.
    std::shared_ptr<const SelfUpdater> updater_;
};

// The one adapter with no long-lived service behind it. A client is bound to one key, jar and
// environment, so each call builds its own from the stored settings.
class JavaClientsService final : public IJavaClients {
public:
    explicit JavaClientsService(JavaClient::Settings settings) : settings_(std::move(settings)) {}
    JavaClient::SetupResult runBranchSetup(const ImplementationKey& key, const std::filesystem::path& jar,
                                           const Environment& environment, std::chrono::milliseconds timeout,
                                           std::stop_token stop) override {
        // The temporary client lives until the end of this statement, so it outlasts the whole
        // blocking setup. `settings_` is passed without a move because later calls need it again.
        return JavaClient(key, jar, environment, settings_).runBranchSetup(timeout, stop);
    }
    JavaClient::LaunchResult launch(const ImplementationKey& key, const std::filesystem::path& jar,
                                    const Environment& environment,
                                    std::chrono::milliseconds startupWindow) override {
        // Takes no stop token, unlike the setup: the caller bounds this call through
        // `startupWindow` alone.
        return JavaClient(key, jar, environment, settings_).launch(startupWindow);
    }

private:
    JavaClient::Settings settings_;
};

class RustDeskInstallerService final : public IRustDeskInstaller {
public:
    explicit RustDeskInstallerService(const RustDeskInstaller& installer) : installer_(installer) {}
    void enroll(const std::string& token, const StatusCallback& status, std::stop_token stop) override {
        installer_.enroll(token, status, stop);
    }
    // The check is static and knows no installer, so it is given this installer's settings. The
    // answer then concerns the installer that `enroll` would use, not the shared one.
    bool isConfigured() const override { return RustDeskInstaller::isConfigured(installer_.settings()); }

private:
    const RustDeskInstaller& installer_;
};

class PcCredentials final : public IPcCredentialService {
public:
    explicit PcCredentials(PcCredentialService& service) : service_(service) {}
    PcCredentialService::Status poll(const ImplementationKey& key) override { return service_.poll(key); }
    PcCredentialService::CodeResult enroll(const ImplementationKey& key, const std::string& code) override {
        return service_.enroll(key, code);
    }
    std::string fingerprintDisplay() override { return service_.fingerprintDisplay(); }

private:
    PcCredentialService& service_;
};

class BranchChanges final : public IBranchChangeService {
public:
    explicit BranchChanges(const BranchChangeService& service) : service_(service) {}
    std::optional<std::string> reuseDatabaseIfRequested(const ImplementationKey& key) override {
        return service_.reuseDatabaseIfRequested(key);
    }
    std::string request(const ImplementationKey& key, const std::string& requester,
                        const std::string& description) override {
        return service_.request(key, requester, description);
    }
    // Translates between two separate enums of the same name, the service's and the interface's.
    // They are matched by name, so reordering either one cannot change a result; a new value in
    // the service needs a case here.
    CodeResult validate(const std::string& requestId, const std::string& code) override {
        switch (service_.validate(requestId, code)) {
        case BranchChangeService::CodeResult::valid:
            return CodeResult::valid;
        case BranchChangeService::CodeResult::invalid:
            return CodeResult::invalid;
        case BranchChangeService::CodeResult::rateLimited:
            return CodeResult::rateLimited;
        }
        // Reached only by a value outside the three cases. It counts as a refused code, so an
        // unknown result can never pass as `valid`.
        return CodeResult::invalid;
    }
    void clearBranch(const ImplementationKey& key, bool keepDatabase) override {
        service_.clearBranch(key, keepDatabase);
    }

private:
    const BranchChangeService& service_;
};

// The start of an implementation calls `restoreOnInstallationChange` before `applyIfNeeded`; this
// adapter does not enforce that order.
class Snapshots final : public ISnapshotService {
public:
    explicit Snapshots(SnapshotService& service) : service_(service) {}
    bool restoreOnInstallationChange(const ImplementationKey& key, const StatusCallback& status,
                                     std::stop_token stop) override {
        // `stop` must be handed on explicitly: the service's parameter has a default, so leaving
        // it out would still compile, but the wait for the restore lock and the download could no
        // longer be cancelled.
        return service_.restoreOnInstallationChange(key, status, stop);
    }
    bool applyIfNeeded(const ImplementationKey& key, const StatusCallback& status, std::stop_token stop) override {
        return service_.applyIfNeeded(key, status, stop);
    }
    bool localDatabaseExists(const ImplementationKey& key) override { return service_.localDatabaseExists(key); }

private:
    SnapshotService& service_;
};

class Migrations final : public IMigrationService {
public:
    explicit Migrations(MigrationService& service) : service_(service) {}
    void migrate(const ImplementationKey& key, MigrationSource source,
                 const std::optional<std::filesystem::path>& sqlFile, const std::string& confirmation,
                 const StatusCallback& status, std::stop_token stop) override {
        // `source` and `sqlFile` are not checked against each other here; both go through as
        // given, an empty `sqlFile` too.
        service_.migrate(key, source, sqlFile, confirmation, status, stop);
    }
    void saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection& connection) override {
        service_.saveManualConnection(key, connection);
    }
    void markCompleted(const ImplementationKey& key) override { service_.markCompleted(key); }
    std::string logFailure(const ImplementationKey& key, const std::string& stage,
                           const std::exception_ptr& error) override {
        return service_.logFailure(key, stage, error);
    }
    std::filesystem::path errorLog() const override { return service_.errorLog(); }

private:
    MigrationService& service_;
};

}  // namespace

std::shared_ptr<IJavaRuntime> javaRuntime(JavaRuntime& runtime) { return std::make_shared<JavaRuntimeService>(runtime); }

std::shared_ptr<IManagedPostgres> managedPostgres(ManagedPostgres& server) {
    return std::make_shared<ManagedPostgresService>(server);
}

std::shared_ptr<IApplicationFiles> applicationFiles(const ApplicationFiles& files) {
    return std::make_shared<ApplicationFilesService>(files);
}

// Taken by value and moved on, so the caller's pointer is copied once at most on its way into the
// adapter.
std::shared_ptr<ISelfUpdater> selfUpdater(std::shared_ptr<const SelfUpdater> updater) {
    return std::make_shared<SelfUpdaterService>(std::move(updater));
}

std::shared_ptr<IJavaClients> javaClients(JavaClient::Settings settings) {
    return std::make_shared<JavaClientsService>(std::move(settings));
}

std::shared_ptr<IRustDeskInstaller> rustDeskInstaller(const RustDeskInstaller& installer) {
    return std::make_shared<RustDeskInstallerService>(installer);
}

// Not recursive: the argument selects the overload above. The adapter is new on each call, but all
// of them refer to the same shared installer.
std::shared_ptr<IRustDeskInstaller> rustDeskInstaller() { return rustDeskInstaller(RustDeskInstaller::shared()); }

std::shared_ptr<IPcCredentialService> pcCredentialService(PcCredentialService& service) {
    return std::make_shared<PcCredentials>(service);
}

std::shared_ptr<IBranchChangeService> branchChangeService(const BranchChangeService& service) {
    return std::make_shared<BranchChanges>(service);
}

std::shared_ptr<IBranchChangeService> branchChangeService() { return branchChangeService(BranchChangeService::shared()); }

// `SnapshotService::shared()` is never destroyed and so meets the lifetime rule; a service made by
// a test must be kept until the adapter is gone.
std::shared_ptr<ISnapshotService> snapshotService(SnapshotService& service) {
    return std::make_shared<Snapshots>(service);
}

std::shared_ptr<IMigrationService> migrationService(MigrationService& service) {
    return std::make_shared<Migrations>(service);
}

std::shared_ptr<IMigrationService> migrationService() { return migrationService(MigrationService::shared()); }

}  // namespace orvenkast::services
