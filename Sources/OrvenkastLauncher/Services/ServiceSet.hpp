#pragma once
// The launcher's services, made once per process by the application shell:
// the view model takes its services from this one value and the dialogs
// take theirs from it too, so both call the very same instances.
//
// Each member is the real service or, where a test must see or steer what
// the service's own settings cannot (hold a step until the test lets it
// go on, fail at a chosen moment, count calls, answer for a server reached
// over HTTPS only), the small interface that the real service implements
// itself; its comment beside the real class says what a test gives there.
// Every operation that talks to a server, runs a child or waits BLOCKS:
// the main-thread code calls it through `mainthread::onWorker`, never on
// the main thread itself.

#include <functional>
#include <memory>

#include "Services/Client/ApplicationFiles.hpp"
#include "Services/Client/JavaClient.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "Services/Databases/MigrationService.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Registry/ImplementationCheck.hpp"
#include "Services/Registry/ImplementationStore.hpp"
#include "Services/RemoteSupport/RustDeskInstaller.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Services/SelfUpdate/SelfUpdater.hpp"

namespace orvenkast {

struct ServiceSet {
    /// The implementation list; the view model loads and saves it on a
    /// worker, in order.
    std::shared_ptr<const ImplementationStore> store;
    std::shared_ptr<const ClientFiles> applicationFiles;
    std::shared_ptr<JavaInstallation> javaRuntime;
    std::shared_ptr<ManagedServer> managedPostgres;
    std::shared_ptr<const LauncherUpdate> selfUpdater;
    std::shared_ptr<const ClientRuns> clients;
    std::shared_ptr<const RemoteSupportEnrollment> rustDesk;
    std::shared_ptr<PcCredentials> pcCredentials;
    /// The branch-change dialog's requests and code checks.
    std::shared_ptr<const BranchChangeService> branchChange;
    /// The start road's reuse of a kept branch database: in a shipped
    /// build, `branchChange` itself.
    std::shared_ptr<const BranchDatabaseReuse> branchDatabaseReuse;
    std::shared_ptr<BranchSnapshots> snapshots;
    std::shared_ptr<DatabaseMigration> migration;
    /// The check-implementation request, of the start-up's check and of
    /// the add dialog's search. No shipped build bends it; tests resolve
    /// to their stand-in's URL with the source they want.
    std::shared_ptr<const ImplementationCheck> implementationCheck;

    /// The real services over their built-in settings (the shared
    /// instances where a service has one) and the built-in implementation
    /// check; the self-updater ends this process through `terminate` once
    /// it has opened the installed copy.
    static ServiceSet builtIn(std::function<void()> terminate);
};

}  // namespace orvenkast
