/*
 * Runs the sheet on which a PC waits for approval: a timer or the retry button asks the service
 * for the current status, and a typed installation code can enroll the PC instead. Service calls
 * run on a worker through coroutines, and each one tests hasFinished() when it resumes, because
 * the sheet may have been closed during the wait. Progress lives in revoked_, statusText_ and
 * busyCount_; methods change these and then call refresh(), which redraws the widgets from them.
 * Approval, an accepted code and cancelling all leave through finish().
 */
#include "Views/Dialogs/PcApprovalDialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Foundation/Errors.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Views/Dialogs/DialogKit.hpp"
#include "Views/Dialogs/DialogRules.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Widgets/Spinner.hpp"

namespace orvenkast {

using dialogKit::qs;
using dialogKit::utf8;

namespace {

constexpr int kWidth = 420;
constexpr int kPadding = 22;
constexpr int kSpacing = 12;

constexpr std::string_view kBranchOne =
    "Esta PC entra como sucursal 1 (personal de Velutra): pida que la aprueben en Keswa como PC de Velutra, "
    "comparando la huella. Los códigos de instalación no sirven para la sucursal 1.";
// The durations in these two texts are fixed words, while the timer runs on intervals_. Changing
// one does not change the other.
constexpr std::string_view kRevokedInterval = "Se comprueba automáticamente cada 10 minutos.";
constexpr std::string_view kWaitingInterval =
    "Se comprueba automáticamente cada 30 segundos; al aprobarse, el inicio continúa solo.";
constexpr std::string_view kChecking = "Comprobando...";
constexpr std::string_view kStillPending = "Todavía no fue aprobada.";
constexpr std::string_view kStillRevoked = "El acceso sigue revocado.";
constexpr std::string_view kIncompleteCode = "Ingrese el código de instalación completo (formato 0000-0000).";
constexpr std::string_view kValidating = "Validando código...";

// Returns the container and hands its layout back through `lines`. The widget owns that layout, so
// callers only add rows to it and place the widget in the column.
QWidget* block(QWidget* parent, QVBoxLayout*& lines) {
    auto* widget = new QWidget(parent);
    lines = new QVBoxLayout(widget);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    return widget;
}

}  // namespace

PcApprovalDialog::PcApprovalDialog(QWidget* parent, ImplementationKey implementation, bool revoked,
                                   std::shared_ptr<PcCredentials> service,
                                   Intervals intervals)
    : YesNoSheet(parent),
      implementation_(std::move(implementation)),
      service_(std::move(service)),
      intervals_(intervals),
      revoked_(revoked) {
    setObjectName(QStringLiteral("pcApprovalDialog"));
    setWindowTitle(QStringLiteral("Aprobación de esta PC"));
    dialogKit::setBackground(*this, Palette::windowBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    column->addWidget(
        dialogKit::label(QStringLiteral("Aprobación de esta PC"), Fonts::system(17, QFont::Bold), Palette::ink, this));
    column->addWidget(dialogKit::label(qs(implementation_.enterpriseName), Fonts::system(12), Palette::muted, this, true));
    // Created empty: refresh() picks the text from revoked_ before the constructor ends and again
    // whenever the state changes.
    explanation_ = dialogKit::label({}, Fonts::system(13), Palette::ink, this, true);
    explanation_->setObjectName(QStringLiteral("pcApprovalExplanation"));
    column->addWidget(explanation_);

    QVBoxLayout* fingerprintLines = nullptr;
    QWidget* fingerprintBlock = block(this, fingerprintLines);
    fingerprintLines->addWidget(
        dialogKit::label(QStringLiteral("Huella"), Fonts::system(12, QFont::DemiBold), Palette::ink, fingerprintBlock));
    fingerprintLabel_ = dialogKit::label(qs(fingerprint_), Fonts::monospaced(18, QFont::DemiBold), Palette::brand,
                                         fingerprintBlock);
    fingerprintLabel_->setObjectName(QStringLiteral("fingerprintLabel"));
    fingerprintLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fingerprintLines->addWidget(fingerprintLabel_);
    column->addWidget(fingerprintBlock);

    branchOne_ = dialogKit::label(qs(kBranchOne), Fonts::system(12), Palette::ink, this, true);
    branchOne_->setObjectName(QStringLiteral("branchOneText"));
    column->addWidget(branchOne_);

    QVBoxLayout* codeLines = nullptr;
    codeBlock_ = block(this, codeLines);
    codeLines->addWidget(dialogKit::label(QStringLiteral("Código de instalación"), Fonts::system(12, QFont::DemiBold),
                                          Palette::ink, codeBlock_));
    codeField_ = new QLineEdit(codeBlock_);
    codeField_->setObjectName(QStringLiteral("pcCodeField"));
    codeField_->setPlaceholderText(QStringLiteral("0000-0000"));
    codeField_->setFont(Fonts::monospaced(18, QFont::DemiBold));
    codeField_->setAlignment(Qt::AlignCenter);
    codeLines->addWidget(codeField_);
    column->addWidget(codeBlock_);
    // Return bypasses the button and its enabled state, so submitCode() has to check the code
    // itself and can start while a check is still running.
    connect(codeField_, &QLineEdit::returnPressed, this, [this] { submitCode(); });
    connect(codeField_, &QLineEdit::textChanged, this, &PcApprovalDialog::refresh);

    status_ = dialogKit::label({}, Fonts::system(12), Palette::statusText, this, true);
    status_->setObjectName(QStringLiteral("pcApprovalStatus"));
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    spinner_ = new Spinner(this, 16);
    cancelButton_ = dialogKit::secondaryButton(QStringLiteral("Cancelar"), QStringLiteral("cancelButton"), this);
    retryButton_ = dialogKit::secondaryButton(QStringLiteral("Reintentar"), QStringLiteral("retryButton"), this);
    codeButton_ = dialogKit::primaryButton(QStringLiteral("Usar código"), QStringLiteral("useCodeButton"), this);
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(retryButton_);
    buttons->addWidget(codeButton_);
    column->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &PcApprovalDialog::requestCancel);
    connect(retryButton_, &QPushButton::clicked, this, [this] { check(true); });
    connect(codeButton_, &QPushButton::clicked, this, [this] { submitCode(); });

    // Single shot, so a round starts only when restartPolling() asks for it and a slow check is
    // not overtaken by the next timeout.
    pollTimer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a round never comes before its interval.
    pollTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &PcApprovalDialog::pollTimeout);

    refresh();
    // The first check comes one interval after the opening, none at once.
    restartPolling();
    loadFingerprint();
}

std::chrono::milliseconds PcApprovalDialog::currentInterval() const {
    return revoked_ ? intervals_.revoked : intervals_.waiting;
}

// Starting a timer that is already running begins its wait again with the new interval. QTimer
// takes an int of milliseconds: ten minutes is 600000, far below the limit of about 24 days.
void PcApprovalDialog::restartPolling() {
    if (hasFinished()) return;
    pollTimer_.start(static_cast<int>(currentInterval().count()));
}

void PcApprovalDialog::pollTimeout() {
    if (hasFinished()) return;
    if (isBusy()) {
        // A check or a code is running: this round is skipped.
        restartPolling();
        return;
    }
    check(false);
}

// Reads the fingerprint on a worker and shows it once it arrives. The lambda holds its own
// shared_ptr, so the service outlives the call without the worker touching the sheet.
mainthread::Task<> PcApprovalDialog::loadFingerprint() {
    const std::shared_ptr<PcCredentials> service = service_;
    std::string display;
    try {
        auto job = mainthread::onWorker(this, [service] { return service->fingerprintDisplay(); });
        display = co_await job;
    } catch (...) {
        // A failure is silent: the label keeps the text it had, and polling and code entry go on
        // as before.
        co_return;
    }
    if (hasFinished()) co_return;
    fingerprint_ = std::move(display);
    refresh();
}

// Asks the service once for the status. A manual check reports its progress and outcome in the
// status line; an automatic one shows only the spinner, unless the service returns a message.
mainthread::Task<> PcApprovalDialog::check(bool manual) {
    if (hasFinished()) co_return;
    beginWork();
    if (manual) statusText_ = std::string(kChecking);
    refresh();
    // Remembered before the wait so that the end of the check can tell whether the answer switched
    // the state, and with it the interval.
    const bool wasRevoked = revoked_;

    const std::shared_ptr<PcCredentials> service = service_;
    const ImplementationKey key = implementation_;
    std::optional<PcCredentialService::Status> status;
    try {
        auto job = mainthread::onWorker(this, [service, key] { return service->poll(key); });
        status = co_await job;
    } catch (...) {
        // An exception becomes an ordinary message status, so it takes the same path below and
        // polling continues after a failure.
        status = PcCredentialService::Status::message(errorDescription(std::current_exception()));
    }
    if (hasFinished()) co_return;

    switch (status->kind()) {
    case PcCredentialService::Status::Kind::approved:
        finish(true);
        co_return;
    case PcCredentialService::Status::Kind::pending:
        revoked_ = false;
        // An empty text makes refresh() fall back to the interval sentence, so an automatic round
        // also clears an older message.
        statusText_ = manual ? std::string(kStillPending) : std::string();
        break;
    case PcCredentialService::Status::Kind::revoked:
        revoked_ = true;
        statusText_ = manual ? std::string(kStillRevoked) : std::string();
        break;
    case PcCredentialService::Status::Kind::message:
        // A message says nothing about approval, so revoked_ and the interval stay as they were.
        statusText_ = status->text();
        break;
    }
    endWork();
    // An automatic check always starts the next round; any check that
    // changed the state starts it afresh with the other interval.
    if (!manual || revoked_ != wasRevoked) restartPolling();
    refresh();
}

mainthread::Task<> PcApprovalDialog::submitCode() {
    if (hasFinished()) co_return;
    // An incomplete code yields no value and stops here, before the work counter is raised or the
    // service is called.
    const std::optional<std::string> code = dialogRules::pcInstallationCode(utf8(codeField_->text()));
    if (!code) {
        statusText_ = std::string(kIncompleteCode);
        refresh();
        co_return;
    }
    beginWork();
    statusText_ = std::string(kValidating);
    refresh();

    const std::shared_ptr<PcCredentials> service = service_;
    const ImplementationKey key = implementation_;
    const std::string sent = *code;
    std::optional<PcCredentialService::CodeResult> result;
    try {
        auto job = mainthread::onWorker(this, [service, key, sent] { return service->enroll(key, sent); });
        result = co_await job;
    } catch (...) {
        result = PcCredentialService::CodeResult::failed(errorDescription(std::current_exception()));
    }
    if (hasFinished()) co_return;

    if (result->kind() == PcCredentialService::CodeResult::Kind::ok) {
        finish(true);
        co_return;
    }
    statusText_ = result->text();
    endWork();
    refresh();
}

// A count rather than a flag, since a code and a check can overlap: with two running, the first to
// end leaves 1 and the sheet stays busy. Each call needs its endWork(), except on paths where the
// sheet has finished.
void PcApprovalDialog::beginWork() { ++busyCount_; }

void PcApprovalDialog::endWork() {
    if (busyCount_ > 0) --busyCount_;
}

void PcApprovalDialog::cancel() { finish(false); }

void PcApprovalDialog::finish(bool approved) {
    // Cancelling and a late approval may both arrive here; when beginFinish() refuses, no second
    // signal goes out.
    if (!beginFinish()) return;
    pollTimer_.stop();
    Q_EMIT finishedWith(approved);
}

void PcApprovalDialog::refresh() {
    if (hasFinished()) return;
    // An implementation without a branch compares unequal to 1, so it gets the code entry; only
    // branch 1 sees the explanatory text instead.
    const bool branchOne = PcCredentialService::branch(implementation_) == std::optional<std::int64_t>(1);
    explanation_->setText(qs(revoked_ ? revokedExplanation : waitingExplanation));
    fingerprintLabel_->setText(qs(fingerprint_));
    branchOne_->setVisible(branchOne);
    codeBlock_->setVisible(!branchOne);
    codeButton_->setVisible(!branchOne);
    status_->setText(qs(!statusText_.empty() ? std::string_view(statusText_)
                                             : (revoked_ ? kRevokedInterval : kWaitingInterval)));
    spinner_->setVisible(isBusy());
    retryButton_->setEnabled(!isBusy());
    codeButton_->setEnabled(!isBusy() && dialogRules::hasPcCodeInput(utf8(codeField_->text())));
    // Comes last because the texts and the hidden blocks above decide how much height the content
    // needs.
    dialogKit::fitHeightToContent(*this, kWidth);
}

}  // namespace orvenkast
