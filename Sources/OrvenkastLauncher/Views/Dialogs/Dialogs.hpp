#pragma once
// How the main window's presenter makes each of its six dialogs: one
// factory per dialog, with exactly the inputs that dialog is created with
// and the one finish handler through which it reports. The presenter owns
// what the dialog returns: it clears the view model's field and dismisses
// the dialog; a dialog never closes itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Models/DatabaseMode.hpp"
#include "Models/ImplementationKey.hpp"
#include "Services/Databases/MigrationTypes.hpp"
#include "Services/LauncherServices.hpp"
#include "Services/Registry/ImplementationCheck.hpp"

class QWidget;

namespace orvenkast {

class Implementation;
class LauncherViewModel;
class LogFile;
class SheetDialog;
struct ServiceSet;

/// The services the built-in dialogs call, handed to their factories once:
/// the add dialog's search, the remote-support enrolment, the branch-change
/// authorization and the PC approval.
struct DialogServices {
    std::shared_ptr<const ImplementationCheck> implementationCheck;
    std::shared_ptr<IRustDeskInstaller> rustDesk;
    std::shared_ptr<IBranchChangeService> branchChange;
    std::shared_ptr<IPcCredentialService> pcCredentials;
    /// The remote-support dialog's log; none: `LogFile::remoteSupport()`.
    LogFile* remoteSupportLog = nullptr;

    /// Those of `services`, with `remoteSupportLog`.
    static DialogServices of(const ServiceSet& services, LogFile* remoteSupportLog);
};

/// What every factory gets: the widget to attach the dialog to (the main
/// window) and the view model.
struct DialogContext {
    QWidget* parent = nullptr;
    LauncherViewModel* model = nullptr;
};

/// Each factory returns a new dialog, not yet shown (the presenter presents
/// it), parented to `context.parent`'s window. The dialog calls its finish
/// handler at most once (`SheetDialog::beginFinish`); the handler may
/// dismiss the dialog, so the dialog must not touch itself after the call.
struct DialogFactories {
    /// `onFinish(found)`: the implementation to add, or null for nothing.
    using AddImplementation = std::function<SheetDialog*(
        const DialogContext& context, std::vector<std::shared_ptr<Implementation>> installed,
        std::function<void(std::shared_ptr<Implementation> found)> onFinish)>;
    /// `onFinish(enrolled)`; the dialog starts with an empty code, an empty
    /// status and not busy.
    using RemoteSupport =
        std::function<SheetDialog*(const DialogContext& context, std::function<void(bool enrolled)> onFinish)>;
    /// `onFinish(authorized)`.
    using BranchChange = std::function<SheetDialog*(const DialogContext& context, ImplementationKey implementation,
                                                    std::function<void(bool authorized)> onFinish)>;
    /// `onFinish(request)`: what to do, or no value for nothing.
    using Migration = std::function<SheetDialog*(const DialogContext& context, ImplementationKey implementation,
                                                 DatabaseMode databaseMode,
                                                 std::function<void(std::optional<MigrationRequest> request)> onFinish)>;
    /// `onFinish(approved)`.
    using PcApproval = std::function<SheetDialog*(const DialogContext& context, ImplementationKey implementation,
                                                  bool revoked, std::function<void(bool approved)> onFinish)>;
    /// `onClose()`.
    using ErrorDetails = std::function<SheetDialog*(const DialogContext& context, std::string title,
                                                    std::string message, std::string details,
                                                    std::function<void()> onClose)>;

    AddImplementation addImplementation;
    RemoteSupport remoteSupport;
    BranchChange branchChange;
    Migration migration;
    PcApproval pcApproval;
    ErrorDetails errorDetails;

    /// The launcher's dialogs, calling `services`.
    static DialogFactories builtIn(DialogServices services);
};

}  // namespace orvenkast
