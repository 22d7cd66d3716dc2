#pragma once
// The remote-support sheet ("Gestión remota"): the user types the 8-digit
// code from the maker's portal; the RustDesk installer installs RustDesk,
// links this Mac with the portal and installs the remote-support agent,
// while the sheet shows its progress.

#include <functional>
#include <memory>
#include <string>

#include "Services/RemoteSupport/RustDeskInstaller.hpp"
#include "ViewModel/MainThread.hpp"
#include "Views/Dialogs/Dialogs.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace orvenkast {

class LogFile;

/// 400 px wide, as high as its content; padding 22, spacing 14, #F5F5F5.
///
/// `install()` ("Instalar" and Return in the field) accepts exactly 8 ASCII
/// digits, as typed (no trimming); otherwise "Ingrese exactamente los 8
/// números generados en Orvenkast Keswa." and nothing else happens. Then,
/// busy (field and both buttons disabled, the brand progress bar shown,
/// neither Escape nor a window close cancels), it runs
/// `RemoteSupportEnrollment::enroll` on a worker and shows each of its status
/// lines in turn. Success: `finishedWith(true)`. A dismissed administrator
/// prompt (`PrivilegedShell::Cancelled`): "Se canceló la autorización de
/// administrador; la gestión remota no quedó configurada.", nothing logged.
/// Any other error: "[UI] <type>: <description>" in `log` (written by the
/// work itself, never holding the code), then "El código ingresado parece
/// estar equivocado o bien hay problemas con tu conexión.". Idle,
/// "Cancelar", Escape and a window close: `finishedWith(false)`. `finishedWith` is
/// called at most once. Main thread.
class RemoteSupportDialog : public YesNoSheet {
    Q_OBJECT

public:
    /// `log`: the remote-support log (`LogFile::remoteSupport()` in the
    /// program); never null, and it must outlive any enrolment started here.
    RemoteSupportDialog(QWidget* parent, std::shared_ptr<const RemoteSupportEnrollment> installer, LogFile* log);

    mainthread::Task<> install();

    bool isBusy() const { return isBusy_; }
    const std::string& statusText() const { return statusText_; }

    QLineEdit* codeField() const { return codeField_; }
    QLabel* statusLabel() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* installButton() const { return installButton_; }

protected:
    void cancel() override;
    bool canCancel() const override { return !isBusy_; }

private:
    void setStatusText(std::string text);
    void refresh();
    void finish(bool enrolled);

    std::shared_ptr<const RemoteSupportEnrollment> installer_;
    LogFile* log_;
    std::string statusText_;
    bool isBusy_ = false;

    QLineEdit* codeField_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* installButton_ = nullptr;
};

}  // namespace orvenkast
