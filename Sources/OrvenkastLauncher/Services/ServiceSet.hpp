#pragma once
// The launcher's services, made once per process by the application shell:
// the view model takes its services from this one value and the dialogs
// take theirs from it too, so both call the very same instances.

#include <functional>
#include <memory>

#include "Services/LauncherServices.hpp"
#include "Services/Registry/ImplementationCheck.hpp"
#include "Services/Registry/ImplementationStore.hpp"

namespace orvenkast {

struct ServiceSet {
    /// The implementation list; the view model loads and saves it on a
    /// worker, in order.
    std::shared_ptr<const ImplementationStore> store;
    std::shared_ptr<IApplicationFiles> applicationFiles;
    std::shared_ptr<IJavaRuntime> javaRuntime;
    std::shared_ptr<IManagedPostgres> managedPostgres;
    std::shared_ptr<ISelfUpdater> selfUpdater;
    std::shared_ptr<IJavaClients> clients;
    std::shared_ptr<IRustDeskInstaller> rustDesk;
    std::shared_ptr<IPcCredentialService> pcCredentials;
    std::shared_ptr<IBranchChangeService> branchChange;
    std::shared_ptr<ISnapshotService> snapshots;
    std::shared_ptr<IMigrationService> migration;
    /// The check-implementation request, of the start-up's check and of
    /// the add dialog's search. No shipped build bends it; tests resolve
    /// to their stand-in's URL with the source they want.
    std::shared_ptr<const ImplementationCheck> implementationCheck;

    /// The shared instances of the real services and the built-in
    /// implementation check; the self-updater ends this process through
    /// `terminate` once it has opened the installed copy.
    static ServiceSet builtIn(std::function<void()> terminate);
};

}  // namespace orvenkast
