#pragma once
// Which dialog of the main window is open, from the view model's fields.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

#include "Views/Dialogs/Dialogs.hpp"

class QMessageBox;

namespace orvenkast {

class LauncherViewModel;

/// Opens and closes the six dialogs and the two alerts of the main window
/// from eight fields of the view model, one at a time:
///
/// | field                 | opens                      | its way out                                   |
/// |-----------------------|----------------------------|-----------------------------------------------|
/// | showAddImplementation | add implementation         | clear; with a found one, `add` on a new task  |
/// | showRemoteSupport     | remote support             | clear; re-read `isEnrolled`;   true: a status |
/// | branchChangeTarget    | branch change              | clear; true: a status line                    |
/// | migrationTarget       | migration                  | clear; a request: `performMigration`, new task|
/// | pcApproval            | PC approval                | `pcApprovalFinished` (which clears it)        |
/// | errorDetails          | error details              | clear                                         |
/// | updatedVersion        | update alert               | clear; "Reiniciar ahora": the relaunch seam   |
/// | removalTarget         | removal alert              | "Quitar": `remove`; clear either way          |
///
/// A dialog is created anew each time its field is set and dismissed
/// (deleteLater) when the field is cleared or changes identity (another
/// target, a new PC approval or error id, another version): then a new one
/// is made for the new value. While one dialog is open, a field set for
/// another waits; when the open one closes, the first field still set, in
/// the table's order, is presented. When a dialog closes and none follows,
/// the main window is activated again (while the launcher is the active
/// application), so that its shortcuts work at the next key press. A new
/// task is a queued call on the main thread (`mainthread::postTask`): it
/// runs on a later turn of the event loop, after the dialog's signal has
/// returned.
///
/// Main thread only; the presenter lives as long as the main view.
class DialogPresenter : public QObject {
    Q_OBJECT

public:
    /// The eight dialogs, in the order a waiting one is chosen.
    enum class Sheet {
        addImplementation,
        remoteSupport,
        branchChange,
        migration,
        pcApproval,
        errorDetails,
        updateAlert,
        removalAlert,
    };

    /// `host`: a widget of the main window; dialogs attach to its window.
    DialogPresenter(LauncherViewModel& model, DialogFactories factories, QWidget* host);
    ~DialogPresenter() override;

    /// Brings the open dialog in line with the fields now. Called on every
    /// change of the eight fields; call it once when the window is shown.
    void refresh();

    /// The open dialog or alert, and which one it is; none when closed.
    QWidget* currentDialog() const;
    std::optional<Sheet> currentSheet() const;

    static QString updateAlertTitle() { return QStringLiteral("Actualización instalada"); }
    static QString updateAlertMessage(const std::string& version);
    static QString removalAlertTitle() { return QStringLiteral("Quitar implementación"); }
    static QString removalAlertMessage(const std::string& enterpriseName);
    static QString remoteSupportDoneText() { return QStringLiteral("Gestión remota instalada y vinculada correctamente."); }
    static QString branchChangeDoneText() {
        return QStringLiteral("Cambio autorizado. Inicie la implementación para elegir la nueva sucursal.");
    }

private:
    /// What makes an open dialog the one for the field's value.
    struct Identity {
        const void* object = nullptr;
        std::string text;
        bool operator==(const Identity&) const = default;
    };

    std::optional<Identity> identityOf(Sheet sheet) const;
    void present(Sheet sheet, const Identity& identity);
    QWidget* create(Sheet sheet);
    QMessageBox* makeUpdateAlert();
    QMessageBox* makeRemovalAlert();
    void closeCurrent();
    /// Whether `generation` is still the open dialog's (its slots may act).
    bool isCurrent(std::uint64_t generation) const;

    LauncherViewModel& model_;
    DialogFactories factories_;
    QPointer<QWidget> host_;

    struct Current {
        Sheet sheet;
        Identity identity;
        QPointer<QWidget> widget;
        std::uint64_t generation = 0;
    };
    std::optional<Current> current_;
    std::uint64_t generation_ = 0;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
};

}  // namespace orvenkast
