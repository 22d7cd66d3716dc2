#include "Services/ServiceSet.hpp"

#include "Services/Client/ApplicationFiles.hpp"
#include "Services/Client/JavaClient.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Services/SelfUpdate/SelfUpdater.hpp"

namespace orvenkast {

ServiceSet ServiceSet::builtIn(std::function<void()> terminate) {
    ServiceSet services;
    // The shared store lives for the whole process; the pointer does not own it.
    services.store = std::shared_ptr<const ImplementationStore>(&ImplementationStore::shared(),
                                                                [](const ImplementationStore*) {});
    services.applicationFiles = services::applicationFiles(ApplicationFiles::shared());
    services.javaRuntime = services::javaRuntime(JavaRuntime::shared());
    services.managedPostgres = services::managedPostgres(ManagedPostgres::shared());
    auto updater = SelfUpdater::Settings::builtIn();
    updater.terminate = std::move(terminate);
    services.selfUpdater = services::selfUpdater(std::make_shared<const SelfUpdater>(std::move(updater)));
    services.clients = services::javaClients(JavaClient::Settings::builtIn());
    services.rustDesk = services::rustDeskInstaller();
    services.pcCredentials = services::pcCredentialService(PcCredentialService::shared());
    services.branchChange = services::branchChangeService();
    services.snapshots = services::snapshotService(SnapshotService::shared());
    services.migration = services::migrationService();
    services.implementationCheck =
        std::make_shared<const ImplementationCheck>(ImplementationCheck::Settings::builtIn());
    return services;
}

}  // namespace orvenkast
