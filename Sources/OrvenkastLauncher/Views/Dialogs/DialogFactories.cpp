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
    DialogFactories factories;
    factories.addImplementation = [check = services.implementationCheck](
                                      const DialogContext& context,
                                      std::vector<std::shared_ptr<Implementation>> installed,
                                      std::function<void(std::shared_ptr<Implementation>)> onFinish) -> SheetDialog* {
        return new AddImplementationDialog(context.parent, std::move(installed), check, std::move(onFinish));
    };
    LogFile* log = services.remoteSupportLog ? services.remoteSupportLog : &LogFile::remoteSupport();
    factories.remoteSupport = [rustDesk = services.rustDesk, log](const DialogContext& context,
                                                                   std::function<void(bool)> onFinish) -> SheetDialog* {
        return new RemoteSupportDialog(context.parent, rustDesk, log, std::move(onFinish));
    };
    factories.branchChange = [branchChange = services.branchChange](const DialogContext& context,
                                                                     ImplementationKey implementation,
                                                                     std::function<void(bool)> onFinish) -> SheetDialog* {
        return new BranchChangeDialog(context.parent, std::move(implementation), branchChange, std::move(onFinish));
    };
    factories.migration = [](const DialogContext& context, ImplementationKey implementation, DatabaseMode mode,
                             std::function<void(std::optional<MigrationRequest>)> onFinish) -> SheetDialog* {
        return new MigrationDialog(context.parent, std::move(implementation), mode, std::move(onFinish));
    };
    factories.pcApproval = [pcCredentials = services.pcCredentials](
                               const DialogContext& context, ImplementationKey implementation, bool revoked,
                               std::function<void(bool)> onFinish) -> SheetDialog* {
        return new PcApprovalDialog(context.parent, std::move(implementation), revoked, pcCredentials,
                                    std::move(onFinish));
    };
    factories.errorDetails = [](const DialogContext& context, std::string title, std::string message,
                                std::string details, std::function<void()> onClose) -> SheetDialog* {
        return new ErrorDetailsDialog(context.parent, std::move(title), std::move(message), std::move(details),
                                      std::move(onClose));
    };
    return factories;
}

}  // namespace orvenkast
