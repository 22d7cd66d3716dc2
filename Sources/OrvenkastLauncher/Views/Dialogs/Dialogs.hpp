#pragma once
// How the main window's presenter makes each of its six dialogs: one
// factory per dialog, with exactly the inputs that dialog is created with,
// and the one signal through which each kind of dialog reports. The
// presenter owns what the dialog returns: it clears the view model's field
// and dismisses the dialog; a dialog never closes itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Models/DatabaseMode.hpp"
#include "Models/ImplementationKey.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "Services/Databases/MigrationTypes.hpp"
#include "Services/Registry/ImplementationCheck.hpp"
#include "Services/RemoteSupport/RustDeskInstaller.hpp"
#include "Views/Dialogs/SheetDialog.hpp"

class QWidget;

namespace orvenkast {

class Implementation;
class LauncherViewModel;
class LogFile;
struct ServiceSet;

// What each kind of dialog reports, as a signal emitted at most once (when
// `SheetDialog::beginFinish` answers true). A slot connected to it may
// dismiss the dialog, so the dialog must not touch itself after emitting.
// The names differ from QDialog::finished(int), which these dialogs never
// emit, so that neither hides the other.

/// The add dialog: the implementation to add, or null for nothing.
class AddImplementationSheet : public SheetDialog {
    Q_OBJECT

public:
    using SheetDialog::SheetDialog;

Q_SIGNALS:
    void finishedWith(const std::shared_ptr<Implementation>& found);
};

/// A dialog whose answer is yes or no: remote support (enrolled), branch
/// change (authorized), PC approval (approved).
class YesNoSheet : public SheetDialog {
    Q_OBJECT

public:
    using SheetDialog::SheetDialog;

Q_SIGNALS:
    void finishedWith(bool yes);
};

/// The migration dialog: what to do, or no value for nothing.
class MigrationRequestSheet : public SheetDialog {
    Q_OBJECT

public:
    using SheetDialog::SheetDialog;

Q_SIGNALS:
    void finishedWith(const std::optional<MigrationRequest>& request);
};

/// A dialog that only informs: it reports that it was closed.
class ClosingSheet : public SheetDialog {
    Q_OBJECT

public:
    using SheetDialog::SheetDialog;

Q_SIGNALS:
    void closed();
};

/// The services the built-in dialogs call, handed to their factories once:
/// the add dialog's search, the remote-support enrolment, the branch-change
/// authorization and the PC approval.
struct DialogServices {
    std::shared_ptr<const ImplementationCheck> implementationCheck;
    std::shared_ptr<const RemoteSupportEnrollment> rustDesk;
    std::shared_ptr<const BranchChangeService> branchChange;
    std::shared_ptr<PcCredentials> pcCredentials;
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
/// it and connects to its signal), parented to `context.parent`'s window.
struct DialogFactories {
    using AddImplementation = std::function<AddImplementationSheet*(
        const DialogContext& context, std::vector<std::shared_ptr<Implementation>> installed)>;
    /// The dialog starts with an empty code, an empty status and not busy.
    using RemoteSupport = std::function<YesNoSheet*(const DialogContext& context)>;
    using BranchChange = std::function<YesNoSheet*(const DialogContext& context, ImplementationKey implementation)>;
    using Migration = std::function<MigrationRequestSheet*(const DialogContext& context,
                                                           ImplementationKey implementation, DatabaseMode databaseMode)>;
    using PcApproval =
        std::function<YesNoSheet*(const DialogContext& context, ImplementationKey implementation, bool revoked)>;
    using ErrorDetails = std::function<ClosingSheet*(const DialogContext& context, std::string title,
                                                     std::string message, std::string details)>;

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
