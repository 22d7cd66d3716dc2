#pragma once
// The PC approval sheet ("Aprobación de esta PC"), opened when an ERP server
// refused this PC during a start: it shows the PC's fingerprint for the
// maker to approve in its portal, takes an installation code instead, and
// asks the PC credential service at fixed intervals whether the PC has been
// approved; once it is, the start goes on by itself.

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Models/ImplementationKey.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "ViewModel/MainThread.hpp"
#include "Views/Dialogs/Dialogs.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace orvenkast {

class Spinner;

/// The polling intervals of the PC approval sheet.
struct PcApprovalIntervals {
    /// While the PC waits for its approval.
    std::chrono::milliseconds waiting{30'000};
    /// While it is revoked.
    std::chrono::milliseconds revoked{600'000};
};

/// 420 px wide, as high as its content; padding 22, spacing 12, #F5F5F5.
///
/// Polling: a single-shot timer of `Intervals::waiting` (30 s), or
/// `Intervals::revoked` (600 s) while the PC is revoked; no check at
/// opening. When it fires while a check or a code runs the round is skipped
/// (the timer starts again); otherwise an automatic check runs and, unless
/// it approved the PC, the timer starts again with the interval of the
/// state now. A check that changes `revoked` (manual or not) restarts the
/// timer with a full interval; a manual check that does not leaves it alone.
///
/// Checks and codes go to the credential service on workers
/// (`mainthread::onWorker`, the sheet as context). An approval, by a check
/// or a code, ends with `finishedWith(true)`; "Cancelar" (always enabled),
/// Escape and a window close end with `finishedWith(false)` at once, also while
/// a check runs, whose answer is then dropped. `finishedWith` is emitted at most
/// once. The branch (`PcCredentialService::branch`) is read afresh at every
/// refresh: with branch 1 there is no code field and no "Usar código".
/// Codes are never logged. Main thread.
class PcApprovalDialog : public YesNoSheet {
    Q_OBJECT

public:
    using Intervals = PcApprovalIntervals;

    PcApprovalDialog(QWidget* parent, ImplementationKey implementation, bool revoked,
                     std::shared_ptr<PcCredentials> service,
                     Intervals intervals = {});

    /// A check: manual from "Reintentar" (with its "Comprobando..." and its
    /// answers' texts), automatic from the timer.
    mainthread::Task<> check(bool manual);
    /// "Usar código" and Return in the code field: the code trimmed of white
    /// space and line breaks, sent as it is when it holds exactly 8 ASCII
    /// letters or digits; "Ingrese el código de instalación completo
    /// (formato 0000-0000)." otherwise. Not held back by a running check.
    mainthread::Task<> submitCode();

    bool isRevoked() const { return revoked_; }
    bool isBusy() const { return busyCount_ > 0; }
    const std::string& statusText() const { return statusText_; }
    const std::string& fingerprint() const { return fingerprint_; }
    /// Whether the poll timer runs, and its interval.
    bool isPolling() const { return pollTimer_.isActive(); }
    std::chrono::milliseconds pollInterval() const { return std::chrono::milliseconds(pollTimer_.interval()); }

    QLabel* explanationLabel() const { return explanation_; }
    QLabel* fingerprintLabel() const { return fingerprintLabel_; }
    QLabel* branchOneLabel() const { return branchOne_; }
    QWidget* codeBlock() const { return codeBlock_; }
    QLineEdit* codeField() const { return codeField_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* retryButton() const { return retryButton_; }
    QPushButton* codeButton() const { return codeButton_; }
    Spinner* spinner() const { return spinner_; }

    static constexpr std::string_view revokedExplanation =
        "El acceso de esta PC fue revocado. Comuníquese con Velutra para volver a habilitarla.";
    static constexpr std::string_view waitingExplanation =
        "Esta PC espera la aprobación de Velutra. Pida que la aprueben en Keswa indicando la huella, o ingrese un "
        "código de instalación.";

protected:
    void cancel() override;

private:
    mainthread::Task<> loadFingerprint();
    void pollTimeout();
    void restartPolling();
    std::chrono::milliseconds currentInterval() const;
    void beginWork();
    void endWork();
    void refresh();
    void finish(bool approved);

    ImplementationKey implementation_;
    std::shared_ptr<PcCredentials> service_;
    Intervals intervals_;
    bool revoked_;
    std::string fingerprint_ = "—";
    std::string statusText_;
    /// Checks and code validations running now.
    int busyCount_ = 0;
    QTimer pollTimer_;

    QLabel* explanation_ = nullptr;
    QLabel* fingerprintLabel_ = nullptr;
    QLabel* branchOne_ = nullptr;
    QWidget* codeBlock_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QLabel* status_ = nullptr;
    Spinner* spinner_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QPushButton* codeButton_ = nullptr;
};

}  // namespace orvenkast
