/*
 * Keeps at most one dialog open and in step with the view model. A change signal of the model
 * calls `refresh`, which closes the current dialog when its field no longer has the same identity
 * and then opens the first sheet in `kOrder` whose field is set. The way back uses the same path:
 * a finished dialog's slot changes the model, and the resulting signal leads to `refresh` again.
 * `generation_` numbers the dialogs, so a signal from one already replaced does nothing.
 */
#include "Views/Dialogs/DialogPresenter.hpp"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <array>
#include <filesystem>

#include "ViewModel/LauncherViewModel.hpp"
#include "ViewModel/MainThread.hpp"
#include "Views/Dialogs/SheetDialog.hpp"

namespace orvenkast {

namespace {

// The priority when several fields are set. With a migration and error details both waiting, the
// migration opens first and the details follow once its field is cleared. An open dialog is not
// displaced by a sheet that stands earlier here.
constexpr std::array kOrder{
    DialogPresenter::Sheet::addImplementation, DialogPresenter::Sheet::remoteSupport,
    DialogPresenter::Sheet::branchChange,      DialogPresenter::Sheet::migration,
    DialogPresenter::Sheet::pcApproval,        DialogPresenter::Sheet::errorDetails,
    DialogPresenter::Sheet::updateAlert,       DialogPresenter::Sheet::removalAlert,
};

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

DialogPresenter::DialogPresenter(LauncherViewModel& model, DialogFactories factories, QWidget* host)
    : QObject(host), model_(model), factories_(std::move(factories)), host_(host) {
    // The signals carry no decision: whichever field changed, `refresh` reads the model anew.
    // Connecting shows nothing by itself, so a field set earlier waits for the next `refresh`.
    const auto refreshNow = [this] { refresh(); };
    connect(&model_, &LauncherViewModel::showAddImplementationChanged, this, refreshNow);
    connect(&model_, &LauncherViewModel::showRemoteSupportChanged, this, refreshNow);
    connect(&model_, &LauncherViewModel::branchChangeTargetChanged, this, refreshNow);
    connect(&model_, &LauncherViewModel::migrationTargetChanged, this, refreshNow);
    connect(&model_, &LauncherViewModel::pcApprovalChanged, this, refreshNow);
    connect(&model_, &LauncherViewModel::errorDetailsChanged, this, refreshNow);
    connect(&model_, &LauncherViewModel::updatedVersionChanged, this, refreshNow);
    connect(&model_, &LauncherViewModel::removalTargetChanged, this, refreshNow);
}

DialogPresenter::~DialogPresenter() {
    // The dialogs belong to the window, which may outlive the presenter for
    // a moment; none may report to it afterwards.
    closeCurrent();
}

QString DialogPresenter::updateAlertMessage(const std::string& version) {
    return QStringLiteral("Se instaló la versión ") + text(version) + QStringLiteral(". Reinicie Orvenkast para usarla.");
}

QString DialogPresenter::removalAlertMessage(const std::string& enterpriseName) {
    return QStringLiteral("¿Desea quitar ") + text(enterpriseName) +
           QStringLiteral(" de este equipo? Los datos locales se conservan.");
}

// Null also when the widget was destroyed elsewhere while `current_` is still set.
QWidget* DialogPresenter::currentDialog() const { return current_ ? current_->widget.data() : nullptr; }

// Can name a sheet that has no widget, because `present` fills `current_` before it creates the
// dialog.
std::optional<DialogPresenter::Sheet> DialogPresenter::currentSheet() const {
    if (!current_) return std::nullopt;
    return current_->sheet;
}

bool DialogPresenter::isCurrent(std::uint64_t generation) const {
    return current_ && current_->generation == generation;
}

// Tells whether a field still asks for the same dialog. Targets are compared by address and the
// other values by their id or version, so replacing target A by target B closes A's dialog and
// opens another. The two plain flags give an empty identity, which stays equal for as long as the
// flag is set.
std::optional<DialogPresenter::Identity> DialogPresenter::identityOf(Sheet sheet) const {
    switch (sheet) {
    case Sheet::addImplementation:
        if (model_.showAddImplementation()) return Identity{};
        return std::nullopt;
    case Sheet::remoteSupport:
        if (model_.showRemoteSupport()) return Identity{};
        return std::nullopt;
    case Sheet::branchChange:
        if (const auto& target = model_.branchChangeTarget()) return Identity{target.get(), {}};
        return std::nullopt;
    case Sheet::migration:
        if (const auto& target = model_.migrationTarget()) return Identity{target.get(), {}};
        return std::nullopt;
    case Sheet::pcApproval:
        if (const auto& approval = model_.pcApproval()) return Identity{nullptr, approval->id};
        return std::nullopt;
    case Sheet::errorDetails:
        if (const auto& details = model_.errorDetails()) return Identity{nullptr, details->id};
        return std::nullopt;
    case Sheet::updateAlert:
        if (const auto& version = model_.updatedVersion()) return Identity{nullptr, *version};
        return std::nullopt;
    case Sheet::removalAlert:
        if (const auto& target = model_.removalTarget()) return Identity{target.get(), {}};
        return std::nullopt;
    }
    return std::nullopt;
}

void DialogPresenter::refresh() {
    // A dialog's signal changes fields, and each change comes back here;
    // the outer call finishes the work.
    if (refreshing_) {
        // Only noted, not handled: several changes during one pass lead to a single further pass.
        refreshAgain_ = true;
        return;
    }
    // Nothing opens over a hidden window. The model's fields stay set, so a `refresh` made once
    // the window is visible still finds them.
    if (!host_ || !host_->window()->isVisible()) return;
    refreshing_ = true;
    bool closed = false;
    do {
        // Cleared at the start of the pass, so that a change made by closing or presenting below
        // is seen by the loop's condition.
        refreshAgain_ = false;
        if (current_) {
            const auto identity = identityOf(current_->sheet);
            // In a do-while loop `continue` goes to the condition, so a dialog that still fits
            // stays open and the loop ends unless another change came in. A destroyed widget
            // counts as no longer fitting.
            if (current_->widget && identity && *identity == current_->identity) continue;
            closeCurrent();
            closed = true;
        }
        // Also runs right after a close, so the next waiting sheet opens in the same call.
        for (Sheet sheet : kOrder) {
            if (const auto identity = identityOf(sheet)) {
                present(sheet, *identity);
                break;
            }
        }
    } while (refreshAgain_);
    refreshing_ = false;
    // Hiding a dialog leaves the keyboard focus to the window system, and
    // without a window manager to hand it back (or before it does) no
    // window of the launcher has it: the next shortcut would go nowhere.
    // Only while the launcher is the active application, so a dialog that
    // closes by itself takes no focus from another one.
    if (closed && !current_ && host_ && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        host_->window()->activateWindow();
    }
}

void DialogPresenter::present(Sheet sheet, const Identity& identity) {
    // Recorded before the dialog exists: `create` reads the new `generation_` for its connections,
    // and `currentSheet` already answers for this sheet.
    current_ = Current{sheet, identity, nullptr, ++generation_};
    QWidget* widget = create(sheet);
    if (!current_ || current_->generation != generation_) {
        // Creating it changed the fields already; the loop in refresh decides again.
        if (widget) widget->deleteLater();
        return;
    }
    current_->widget = widget;
    // Without a widget the sheet still holds `current_`. The next `refresh` finds the null widget,
    // drops the entry and tries again.
    if (!widget) return;
    if (auto* dialog = qobject_cast<SheetDialog*>(widget)) {
        dialog->present();
    } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        // `open` returns at once, unlike `exec`, so `refresh` is not held up while the alert is on
        // screen; the answer arrives through `finished`.
        box->open();
    }
}

QWidget* DialogPresenter::create(Sheet sheet) {
    const DialogContext context{host_->window(), &model_};
    // The number `present` has just given to this dialog, copied because `generation_` moves on. A
    // slot made for dialog 4 does nothing once dialog 5 is current, or none is.
    const std::uint64_t generation = generation_;
    // Each slot acts only for the dialog it was connected for, while open.
    const auto mine = [this, generation] { return isCurrent(generation); };

    switch (sheet) {
    case Sheet::addImplementation: {
        if (!factories_.addImplementation) return nullptr;
        AddImplementationSheet* dialog = factories_.addImplementation(context, model_.implementations());
        if (!dialog) return nullptr;
        connect(dialog, &AddImplementationSheet::finishedWith, this,
                [this, mine](const std::shared_ptr<Implementation>& found) {
                    if (!mine()) return;
                    // The field is cleared before the result is used; the change signal comes back
                    // to `refresh`, which closes this dialog.
                    model_.setShowAddImplementation(false);
                    if (!found) return;
                    // The installation is added in a task of its own, not inside the dialog's
                    // signal. The weak pointer makes that task do nothing if the model is gone by
                    // then.
                    QPointer<LauncherViewModel> weak(&model_);
                    mainthread::postTask([weak, found] {
                        if (weak) weak->add(found);
                    });
                });
        return dialog;
    }
    case Sheet::remoteSupport: {
        if (!factories_.remoteSupport) return nullptr;
        YesNoSheet* dialog = factories_.remoteSupport(context);
        if (!dialog) return nullptr;
        connect(dialog, &YesNoSheet::finishedWith, this, [this, mine](bool enrolled) {
            if (!mine()) return;
            model_.setShowRemoteSupport(false);
            // The enrolment is read from the service and not taken from the dialog's answer, and
            // this happens after a cancel too.
            if (const auto& rustDesk = model_.settings().rustDesk) {
                model_.setRemoteSupportConfigured(rustDesk->isEnrolled());
            }
            if (enrolled) model_.setStatusText(remoteSupportDoneText().toStdString());
        });
        return dialog;
    }
    case Sheet::branchChange: {
        if (!factories_.branchChange) return nullptr;
        // Not null here: `refresh` presents this sheet only after `identityOf` found a target. The
        // same holds for the other values that `create` and the alerts dereference.
        const auto target = model_.branchChangeTarget();
        YesNoSheet* dialog = factories_.branchChange(context, target->key());
        if (!dialog) return nullptr;
        connect(dialog, &YesNoSheet::finishedWith, this, [this, mine](bool authorized) {
            if (!mine()) return;
            model_.setBranchChangeTarget(nullptr);
            if (authorized) model_.setStatusText(branchChangeDoneText().toStdString());
        });
        return dialog;
    }
    case Sheet::migration: {
        if (!factories_.migration) return nullptr;
        const auto target = model_.migrationTarget();
        MigrationRequestSheet* dialog = factories_.migration(context, target->key(), target->databaseMode());
        if (!dialog) return nullptr;
        connect(dialog, &MigrationRequestSheet::finishedWith, this,
                [this, mine, target](const std::optional<MigrationRequest>& request) {
                    if (!mine()) return;
                    model_.setMigrationTarget(nullptr);
                    if (!request) return;
                    // The task keeps `target` and a copy of the request, since the model's field
                    // is already null and the signal's argument does not outlast the emission.
                    QPointer<LauncherViewModel> weak(&model_);
                    mainthread::postTask([weak, target, request = *request] {
                        if (weak) weak->performMigration(target, request);
                    });
                });
        return dialog;
    }
    case Sheet::pcApproval: {
        if (!factories_.pcApproval) return nullptr;
        // A copy, so the slot can give the model the very approval this dialog was opened for. The
        // slot clears no field itself; it passes the outcome to `pcApprovalFinished`.
        const LauncherViewModel::PcApproval approval = *model_.pcApproval();
        YesNoSheet* dialog = factories_.pcApproval(context, approval.target->key(), approval.revoked);
        if (!dialog) return nullptr;
        connect(dialog, &YesNoSheet::finishedWith, this, [this, mine, approval](bool approved) {
            if (!mine()) return;
            model_.pcApprovalFinished(approval, approved);
        });
        return dialog;
    }
    case Sheet::errorDetails: {
        if (!factories_.errorDetails) return nullptr;
        const LauncherViewModel::ErrorDetails details = *model_.errorDetails();
        ClosingSheet* dialog = factories_.errorDetails(context, details.title, details.message, details.details);
        if (!dialog) return nullptr;
        connect(dialog, &ClosingSheet::closed, this, [this, mine] {
            if (!mine()) return;
            model_.setErrorDetails(std::nullopt);
        });
        return dialog;
    }
    // The two alerts are message boxes built here, without a factory, so replacing the factories
    // does not change them.
    case Sheet::updateAlert:
        return makeUpdateAlert();
    case Sheet::removalAlert:
        return makeRemovalAlert();
    }
    return nullptr;
}

QMessageBox* DialogPresenter::makeUpdateAlert() {
    const std::string version = *model_.updatedVersion();
    auto* box = new QMessageBox(host_->window());
    box->setObjectName(QStringLiteral("updateAlert"));
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(updateAlertTitle());
    box->setText(updateAlertTitle());
    box->setInformativeText(updateAlertMessage(version));
    QPushButton* restart = box->addButton(QStringLiteral("Reiniciar ahora"), QMessageBox::AcceptRole);
    QPushButton* later = box->addButton(QStringLiteral("Más tarde"), QMessageBox::RejectRole);
    restart->setObjectName(QStringLiteral("restartNow"));
    later->setObjectName(QStringLiteral("later"));
    box->setDefaultButton(restart);
    // Escape and closing the box count as this button, so only a click on the restart button, or
    // Return on it as the default, relaunches.
    box->setEscapeButton(later);
    const std::uint64_t generation = generation_;
    connect(box, &QMessageBox::finished, this, [this, generation, box, restart] {
        if (!isCurrent(generation)) return;
        // Read before the field is cleared, because clearing it leads to `closeCurrent`, which
        // hides the box and marks it for deletion.
        const bool relaunch = box->clickedButton() == restart;
        // Whatever the way out, the alert is not shown again in this run.
        model_.setUpdatedVersion(std::nullopt);
        if (!relaunch) return;
        const auto& settings = model_.settings();
        // With no running bundle in the settings, the updater receives an empty path.
        if (settings.selfUpdater) settings.selfUpdater->relaunch(settings.runningBundle.value_or(std::filesystem::path()));
    });
    return box;
}

QMessageBox* DialogPresenter::makeRemovalAlert() {
    const auto target = model_.removalTarget();
    auto* box = new QMessageBox(host_->window());
    box->setObjectName(QStringLiteral("removalAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(removalAlertTitle());
    box->setText(removalAlertTitle());
    box->setInformativeText(removalAlertMessage(target->ienterprisename()));
    QPushButton* remove = box->addButton(QStringLiteral("Quitar"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    remove->setObjectName(QStringLiteral("remove"));
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(remove);
    box->setEscapeButton(cancel);
    const std::uint64_t generation = generation_;
    // Captures `target` itself, so the implementation named in the alert is the one removed,
    // whatever the model's field holds by then.
    connect(box, &QMessageBox::finished, this, [this, generation, box, remove, target] {
        if (!isCurrent(generation)) return;
        if (box->clickedButton() == remove) model_.remove(*target);
        // Cleared for either button; otherwise `refresh` would still find the same target and go
        // on treating the alert as wanted.
        model_.setRemovalTarget(nullptr);
    });
    return box;
}

void DialogPresenter::closeCurrent() {
    if (!current_) return;
    // Copied first, because `reset` destroys the entry that holds the pointer.
    QPointer<QWidget> widget = current_->widget;
    // Comes before the widget is closed: whatever it emits while closing then fails `isCurrent`,
    // so a dialog closed from here is not taken for one the user answered.
    current_.reset();
    if (!widget) return;
    if (auto* dialog = qobject_cast<SheetDialog*>(widget.data())) {
        dialog->dismiss();
        return;
    }
    // A message box has no `dismiss`, so its connections to the presenter are cut by hand before
    // it is hidden.
    widget->disconnect(this);
    widget->hide();
    // Deferred, since this can run inside the box's own `finished` signal, where deleting the
    // sender at once would pull it from under its caller.
    widget->deleteLater();
}

}  // namespace orvenkast
