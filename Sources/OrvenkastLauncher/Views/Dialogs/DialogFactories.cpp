/*
 * Ties the launcher's sheets to their concrete dialogs. `DialogServices::of` takes from the
 * `ServiceSet` the few services that dialogs use, and `builtIn` turns them into one callable per
 * sheet. The callables return base types, so whoever opens a sheet depends on its signals and not
 * on its class.
 */
#include "Logging/LogFile.hpp"
#include "Services/ServiceSet.hpp"
#include "Views/Dialogs/AddImplementationDialog.hpp"
#include "Views/Dialogs/BranchChangeDialog.hpp"
#include "Views/Dialogs/Dialogs.hpp"
#include "Views/Dialogs/ErrorDetailsDialog.hpp"
#include "Views/Dialogs/MigrationDialog.hpp"
#include "Views/Dialogs/PcApprovalDialog.hpp"
#include "Views/Dialogs/RemoteSupportDialog.hpp"

namespace orvenkast {

DialogServices DialogServices::of(const ServiceSet& services, LogFile* remoteSupportLog) {
    return DialogServices{.implementationCheck = services.implementationCheck,
                          .rustDesk = services.rustDesk,
                          .branchChange = services.branchChange,
                          .pcCredentials = services.pcCredentials,
                          .remoteSupportLog = remoteSupportLog};
}

// Each factory keeps its own copy of the services it calls, so a dialog
// never reaches past what it was handed.
DialogFactories DialogFactories::builtIn(DialogServices services) {
    // The closures capture copies and never `services` itself, so the result can outlive the
    // argument.
    DialogFactories factories;
    factories.addImplementation = [check = services.implementationCheck](
                                      const DialogContext& context,
                                      std::vector<std::shared_ptr<Implementation>> installed) -> AddImplementationSheet* {
        return new AddImplementationDialog(context.parent, std::move(installed), check);
    };
    // The fallback is chosen once, when the factories are built, not at each opening. The closure
    // keeps a plain pointer, so a log passed in must outlive the factories.
    LogFile* log = services.remoteSupportLog ? services.remoteSupportLog : &LogFile::remoteSupport();
    factories.remoteSupport = [rustDesk = services.rustDesk, log](const DialogContext& context) -> YesNoSheet* {
        return new RemoteSupportDialog(context.parent, rustDesk, log);
    };
    factories.branchChange = [branchChange = services.branchChange](const DialogContext& context,
                                                                     ImplementationKey implementation) -> YesNoSheet* {
        return new BranchChangeDialog(context.parent, std::move(implementation), branchChange);
    };
    // Captures no service: this dialog only hands back a request, and the migration itself is
    // started by whoever receives `finishedWith`.
    factories.migration = [](const DialogContext& context, ImplementationKey implementation,
                             DatabaseMode mode) -> MigrationRequestSheet* {
        return new MigrationDialog(context.parent, std::move(implementation), mode);
    };
    factories.pcApproval = [pcCredentials = services.pcCredentials](const DialogContext& context,
                                                                     ImplementationKey implementation,
                                                                     bool revoked) -> YesNoSheet* {
        // `revoked` comes before the credentials here, unlike the order in which the closure gets
        // them.
        return new PcApprovalDialog(context.parent, std::move(implementation), revoked, pcCredentials);
    };
    factories.errorDetails = [](const DialogContext& context, std::string title, std::string message,
                                std::string details) -> ClosingSheet* {
        return new ErrorDetailsDialog(context.parent, std::move(title), std::move(message), std::move(details));
    };
    return factories;
}

}  // namespace orvenkast
