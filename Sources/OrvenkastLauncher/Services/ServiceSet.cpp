#include "Services/ServiceSet.hpp"

namespace orvenkast {

namespace {

/// A shared instance lives for the whole process: the pointer does not own it.
template <typename Service>
std::shared_ptr<Service> processWide(Service& service) {
    return std::shared_ptr<Service>(&service, [](Service*) {});
}

}  // namespace

ServiceSet ServiceSet::builtIn(std::function<void()> terminate) {
    ServiceSet services;
    services.store = processWide(ImplementationStore::shared());
    services.applicationFiles = processWide(ApplicationFiles::shared());
    services.javaRuntime = processWide(JavaRuntime::shared());
    services.managedPostgres = processWide(ManagedPostgres::shared());
    auto updater = SelfUpdater::Settings::builtIn();
    updater.terminate = std::move(terminate);
    services.selfUpdater = std::make_shared<const SelfUpdater>(std::move(updater));
    services.clients = std::make_shared<const JavaClient>(JavaClient::Settings::builtIn());
    services.rustDesk = processWide(RustDeskInstaller::shared());
    services.pcCredentials = processWide(PcCredentialService::shared());
    services.branchChange = processWide(BranchChangeService::shared());
    services.branchDatabaseReuse = services.branchChange;
    services.snapshots = processWide(SnapshotService::shared());
    services.migration = processWide(MigrationService::shared());
    services.implementationCheck =
        std::make_shared<const ImplementationCheck>(ImplementationCheck::Settings::builtIn());
    return services;
}

}  // namespace orvenkast
