#include "Logging/LogFile.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "Views/Dialogs/AddImplementationDialog.hpp"
#include "Views/Dialogs/BranchChangeDialog.hpp"
#include "Views/Dialogs/Dialogs.hpp"
#include "Views/Dialogs/ErrorDetailsDialog.hpp"
#include "Views/Dialogs/MigrationDialog.hpp"
#include "Views/Dialogs/PcApprovalDialog.hpp"
#include "Views/Dialogs/RemoteSupportDialog.hpp"

namespace orvenkast {

// Every dialog takes its services from the view model's settings, so the
// program and the tests give the same dialogs the services they run with.
DialogFactories DialogFactories::builtIn() {
    DialogFactories factories;
    factories.addImplementation = [](const DialogContext& context,
                                     std::vector<std::shared_ptr<Implementation>> installed,
                                     std::function<void(std::shared_ptr<Implementation>)> onFinish) -> SheetDialog* {
        return new AddImplementationDialog(context.parent, std::move(installed),
                                           context.model->settings().implementationCheck, std::move(onFinish));
    };
    factories.remoteSupport = [](const DialogContext& context, std::function<void(bool)> onFinish) -> SheetDialog* {
        const LauncherViewModel::Settings& settings = context.model->settings();
        LogFile* log = settings.remoteSupportLog ? settings.remoteSupportLog : &LogFile::remoteSupport();
        return new RemoteSupportDialog(context.parent, settings.rustDesk, log, std::move(onFinish));
    };
    factories.branchChange = [](const DialogContext& context, ImplementationKey implementation,
                                std::function<void(bool)> onFinish) -> SheetDialog* {
        return new BranchChangeDialog(context.parent, std::move(implementation), context.model->settings().branchChange,
                                      std::move(onFinish));
    };
    factories.migration = [](const DialogContext& context, ImplementationKey implementation, DatabaseMode mode,
                             std::function<void(std::optional<MigrationRequest>)> onFinish) -> SheetDialog* {
        return new MigrationDialog(context.parent, std::move(implementation), mode, std::move(onFinish));
    };
    factories.pcApproval = [](const DialogContext& context, ImplementationKey implementation, bool revoked,
                              std::function<void(bool)> onFinish) -> SheetDialog* {
        return new PcApprovalDialog(context.parent, std::move(implementation), revoked,
                                    context.model->settings().pcCredentials, std::move(onFinish));
    };
    factories.errorDetails = [](const DialogContext& context, std::string title, std::string message,
                                std::string details, std::function<void()> onClose) -> SheetDialog* {
        return new ErrorDetailsDialog(context.parent, std::move(title), std::move(message), std::move(details),
                                      std::move(onClose));
    };
    return factories;
}

}  // namespace orvenkast
