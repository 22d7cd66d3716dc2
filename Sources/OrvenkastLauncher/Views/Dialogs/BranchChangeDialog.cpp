/*
 * Runs the two-step sheet on one column: the constructor builds both steps, and `refresh` shows
 * the one that `requestId_` selects. The primary button calls `request` until an id arrives, and
 * `confirm` from then on. Both coroutines copy what the worker needs out of the members, await the
 * job, and check `hasFinished` before they touch the sheet again. Busy and status changes go
 * through `setBusy` and `setStatusText`, which call `refresh` so that the visible step, the
 * enabled state and the height stay in accord with the members.
 */
#include "Views/Dialogs/BranchChangeDialog.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "Foundation/Errors.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Text/TextRules.hpp"
#include "Views/Dialogs/DialogKit.hpp"
#include "Views/Dialogs/DialogRules.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Widgets/Spinner.hpp"

namespace orvenkast {

using dialogKit::qs;
using dialogKit::utf8;

namespace {

// With a padding of 22 on both sides, 400 - 2 * 22 = 356 px remain for the fields and the wrapped
// labels.
constexpr int kWidth = 400;
constexpr int kPadding = 22;
constexpr int kSpacing = 12;

// Both the field's first text and the mark of an untouched field: `prefillDescription` compares
// the field with this same constant, so the constructor must set exactly this.
constexpr std::string_view kWithoutBranch = "A la sucursal ";
constexpr std::string_view kMissingRequest = "Ingrese su nombre y describa el cambio de sucursal.";
constexpr std::string_view kSending = "Enviando solicitud...";
constexpr std::string_view kSent =
    "Solicitud enviada. Pida el código de 4 dígitos a un encargado; vence en 5 minutos.";
constexpr std::string_view kSendFailed = "No se pudo enviar la solicitud. Verifique su conexión e intente de nuevo.";
constexpr std::string_view kMissingCode = "Ingrese los 4 dígitos del código.";
constexpr std::string_view kValidating = "Validando código...";
constexpr std::string_view kConfigurationFailed = "El código es válido, pero no se pudo actualizar la configuración: ";
constexpr std::string_view kInvalidCode =
    "Código incorrecto o vencido. Si venció, cierre este diálogo y haga una nueva solicitud.";
constexpr std::string_view kRateLimited = "Demasiados intentos. Espere un minuto e intente de nuevo.";
constexpr std::string_view kValidationFailed =
    "No se pudo validar el código. Verifique su conexión e intente de nuevo.";

/// The label of a check box that toggles it when clicked, as a toggle's
/// label does.
class ToggleLabel : public QWidget {
public:
    ToggleLabel(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) { setCursor(Qt::PointingHandCursor); }

protected:
    // Qt sends the release to the widget that accepted the press; a press left unaccepted would
    // pass on to the parent, and the release with it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release decides, as for a button: pressing here and letting go outside the label
        // toggles nothing, nor does another mouse button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && box_->isEnabled()) {
            box_->toggle();
        }
        event->accept();
    }

private:
    // Not owned; the box and this label are both children of the column.
    QCheckBox* box_;
};

/// What the validation worker hands back.
struct ValidationOutcome {
    BranchChangeService::CodeResult result = BranchChangeService::CodeResult::invalid;
    /// The configuration's rewrite after a valid code failed with this.
    std::exception_ptr configurationError;
};

}  // namespace

std::string BranchChangeDialog::prefilledDescription(const ImplementationKey& implementation) {
    // No configuration entry, or a branch of 0 or less, gives the text without a number. Branch 7
    // gives "De la sucursal 7 a la sucursal ", branch 0 gives "A la sucursal ".
    const std::optional<ImplementationConfig::LocalDatabase> local = ImplementationConfig::localDatabase(implementation);
    if (local && local->branch > 0) return "De la sucursal " + std::to_string(local->branch) + " a la sucursal ";
    return std::string(kWithoutBranch);
}

BranchChangeDialog::BranchChangeDialog(QWidget* parent, ImplementationKey implementation,
                                       std::shared_ptr<const BranchChangeService> service)
    : YesNoSheet(parent),
      implementation_(std::move(implementation)),
      service_(std::move(service)) {
    setObjectName(QStringLiteral("branchChangeDialog"));
    setWindowTitle(QStringLiteral("Cambio de sucursal"));
    dialogKit::setBackground(*this, Palette::windowBackground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget(this);
    column_->setObjectName(QStringLiteral("branchChangeColumn"));
    outer->addWidget(column_);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    column->addWidget(
        dialogKit::label(QStringLiteral("Cambio de sucursal"), Fonts::system(17, QFont::Bold), Palette::ink, column_));
    column->addWidget(
        dialogKit::label(qs(implementation_.enterpriseName), Fonts::system(12), Palette::muted, column_, true));

    requestStep_ = new QWidget(column_);
    auto* requestFields = new QVBoxLayout(requestStep_);
    requestFields->setContentsMargins(0, 0, 0, 0);
    requestFields->setSpacing(kSpacing);
    requesterField_ = new QLineEdit(requestStep_);
    requesterField_->setObjectName(QStringLiteral("requesterField"));
    requesterField_->setPlaceholderText(QStringLiteral("Su nombre"));
    descriptionField_ = new QLineEdit(requestStep_);
    descriptionField_->setObjectName(QStringLiteral("descriptionField"));
    descriptionField_->setPlaceholderText(QStringLiteral("Describa el cambio"));
    // `setText` leaves the field's modified flag off, so `prefillDescription` can tell this text
    // from one that the user typed.
    descriptionField_->setText(qs(kWithoutBranch));
    requestFields->addWidget(requesterField_);
    requestFields->addWidget(descriptionField_);
    column->addWidget(requestStep_);

    codeStep_ = new QWidget(column_);
    auto* codeFields = new QVBoxLayout(codeStep_);
    codeFields->setContentsMargins(0, 0, 0, 0);
    codeFields->setSpacing(kSpacing);
    codeFields->addWidget(dialogKit::label(QStringLiteral("Código de autorización"), Fonts::system(12, QFont::DemiBold),
                                           Palette::ink, codeStep_));
    codeField_ = new QLineEdit(codeStep_);
    codeField_->setObjectName(QStringLiteral("branchChangeCodeField"));
    codeField_->setPlaceholderText(QStringLiteral("0000"));
    codeField_->setFont(Fonts::monospaced(20, QFont::DemiBold));
    codeField_->setAlignment(Qt::AlignCenter);
    codeFields->addWidget(codeField_);
    column->addWidget(codeStep_);
    connect(codeField_, &QLineEdit::returnPressed, this, [this] { confirm(); });

    auto* keepRow = new QHBoxLayout;
    keepRow->setSpacing(6);
    keepDatabase_ = new QCheckBox(column_);
    keepDatabase_->setObjectName(QStringLiteral("keepDatabaseBox"));
    keepDatabase_->setChecked(true);
    keepDatabaseLabel_ = new ToggleLabel(keepDatabase_, column_);
    auto* keepTexts = new QVBoxLayout(keepDatabaseLabel_);
    keepTexts->setContentsMargins(0, 0, 0, 0);
    keepTexts->setSpacing(2);
    keepTexts->addWidget(dialogKit::label(QStringLiteral("Conservar la base local"),
                                          Fonts::system(12, QFont::DemiBold), Palette::ink, keepDatabaseLabel_));
    keepTexts->addWidget(dialogKit::label(QStringLiteral("Solo cambia la sucursal: la base de datos no se descarga de nuevo."),
                                          Fonts::system(11), Palette::muted, keepDatabaseLabel_, true));
    // Aligned to the top so that the box stays level with the first label when the second one
    // wraps.
    keepRow->addWidget(keepDatabase_, 0, Qt::AlignTop);
    keepRow->addWidget(keepDatabaseLabel_, 1);
    column->addLayout(keepRow);

    status_ = dialogKit::label({}, Fonts::system(12), Palette::statusText, column_, true);
    status_->setObjectName(QStringLiteral("branchChangeStatus"));
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    spinner_ = new Spinner(column_, 16);
    cancelButton_ = dialogKit::secondaryButton(QStringLiteral("Cancelar"), QStringLiteral("cancelButton"), column_);
    primaryButton_ = dialogKit::primaryButton(QStringLiteral("Solicitar"), QStringLiteral("branchChangePrimary"), column_);
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(primaryButton_);
    column->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &BranchChangeDialog::requestCancel);
    // The step is read at each click, so the one connection serves both steps while `refresh` only
    // changes the button's text.
    connect(primaryButton_, &QPushButton::clicked, this, [this] {
        if (isCodeStep()) {
            confirm();
        } else {
            request();
        }
    });

    // Hides the code step and fits the height before the sheet is first shown.
    refresh();
    requesterField_->setFocus();
    prefillDescription();
}

mainthread::Task<> BranchChangeDialog::prefillDescription() {
    // Copied so that the worker's lambda reads no member of the sheet.
    const ImplementationKey key = implementation_;
    auto read = mainthread::onWorker(this, [key] { return prefilledDescription(key); });
    const std::string description = co_await read;
    // What the user began to type stays.
    if (hasFinished() || descriptionField_->isModified() || utf8(descriptionField_->text()) != kWithoutBranch) {
        // The two checks on the field complete each other: the modified flag catches typing that
        // ended in the same text again, and the comparison catches a text set by code, which
        // leaves the flag off.
        co_return;
    }
    descriptionField_->setText(qs(description));
}

mainthread::Task<> BranchChangeDialog::request() {
    // In the code step an id is already held; a second request would replace it while the user
    // types the code that belongs to the first.
    if (isBusy_ || hasFinished() || isCodeStep()) co_return;
    std::string requester = textRules::trimBlanksAndTabs(utf8(requesterField_->text()));
    std::string description = textRules::trimBlanksAndTabs(utf8(descriptionField_->text()));
    // Checked before the sheet turns busy, so a missing entry leaves the fields enabled and sends
    // nothing.
    if (requester.empty() || description.empty()) {
        setStatusText(std::string(kMissingRequest));
        co_return;
    }
    // Set before the first suspension: from here a second click returns at the guard above, and
    // `canCancel` answers false.
    setBusy(true);
    setStatusText(std::string(kSending));

    // The job holds its own reference, so the service lives until the call returns even if the
    // sheet goes first.
    const std::shared_ptr<const BranchChangeService> service = service_;
    const ImplementationKey key = implementation_;
    // Stays empty when the job throws, which the code below the catch reports as a failed send.
    std::optional<std::string> id;
    try {
        auto job = mainthread::onWorker(
            this, [service, key, requester, description] { return service->request(key, requester, description); });
        id = co_await job;
    } catch (...) {
        // Whatever failed, the user gets one text; the portal's own is not shown.
    }
    if (hasFinished()) co_return;
    if (id) {
        // This alone switches `isCodeStep`; the steps change places on screen in the `refresh`
        // that the next status text sets off.
        requestId_ = std::move(id);
        setStatusText(std::string(kSent));
    } else {
        setStatusText(std::string(kSendFailed));
    }
    // Must come before `setFocus`, since a field in a disabled column cannot take the focus.
    setBusy(false);
    // The disabled column lost the focus; it goes back where typing goes on.
    (isCodeStep() ? codeField_ : requesterField_)->setFocus();
}

mainthread::Task<> BranchChangeDialog::confirm() {
    if (isBusy_ || hasFinished()) co_return;
    const std::optional<std::string> code = dialogRules::branchChangeCode(utf8(codeField_->text()));
    // The id is tested too, because `confirm` is public and, unlike `request`, has no guard on the
    // step.
    if (!code || !requestId_) {
        setStatusText(std::string(kMissingCode));
        co_return;
    }
    setBusy(true);
    setStatusText(std::string(kValidating));

    const std::shared_ptr<const BranchChangeService> service = service_;
    const ImplementationKey key = implementation_;
    const std::string requestId = *requestId_;
    const std::string digits = *code;
    // Read here, on the main thread, because the worker must not touch a widget.
    const bool keepDatabase = keepDatabase_->isChecked();
    // Three results are kept apart: empty when the validation itself threw, a value with
    // `configurationError` when the code was accepted but the rewrite failed, and a value without
    // it for a plain answer.
    std::optional<ValidationOutcome> outcome;
    try {
        // The configuration is rewritten in the same work as the validation,
        // so an accepted code always clears the branch, whatever the sheet
        // does meanwhile.
        auto job = mainthread::onWorker(this, [service, key, requestId, digits, keepDatabase] {
            ValidationOutcome result;
            result.result = service->validate(requestId, digits);
            if (result.result == BranchChangeService::CodeResult::valid) {
                // Caught apart from the validation: if this error left the lambda, the user would
                // read that the code could not be validated, although it was accepted.
                try {
                    service->clearBranch(key, keepDatabase);
                } catch (...) {
                    result.configurationError = std::current_exception();
                }
            }
            return result;
        });
        outcome = co_await job;
    } catch (...) {
    }
    if (hasFinished()) co_return;

    if (!outcome) {
        setStatusText(std::string(kValidationFailed));
    } else {
        switch (outcome->result) {
        case BranchChangeService::CodeResult::valid:
            if (!outcome->configurationError) {
                // Returns with the sheet still busy, so its controls stay disabled until it is
                // closed.
                finish(true);
                co_return;
            }
            setStatusText(std::string(kConfigurationFailed) + errorDescription(outcome->configurationError));
            break;
        case BranchChangeService::CodeResult::invalid:
            setStatusText(std::string(kInvalidCode));
            break;
        case BranchChangeService::CodeResult::rateLimited:
            setStatusText(std::string(kRateLimited));
            break;
        }
    }
    // Every failure ends here with the code step, the typed digits and `requestId_` unchanged, so
    // the next attempt is checked against the same request.
    setBusy(false);
    codeField_->setFocus();
}

void BranchChangeDialog::cancel() { finish(false); }

void BranchChangeDialog::finish(bool authorized) {
    // `cancel` and an accepted code both end here; a false `beginFinish` stops the later one, so
    // the signal goes out once.
    if (!beginFinish()) return;
    Q_EMIT finishedWith(authorized);
}

void BranchChangeDialog::setBusy(bool busy) {
    // An unchanged value skips the layout pass that `refresh` makes.
    if (busy == isBusy_) return;
    isBusy_ = busy;
    refresh();
}

void BranchChangeDialog::setStatusText(std::string text) {
    if (text == statusText_) return;
    statusText_ = std::move(text);
    refresh();
}

void BranchChangeDialog::refresh() {
    // Disabling the column disables all its children, the cancel button and the check box
    // included.
    column_->setEnabled(!isBusy_);
    requestStep_->setVisible(!isCodeStep());
    codeStep_->setVisible(isCodeStep());
    status_->setText(qs(statusText_));
    // Hidden when empty, so the layout keeps neither a blank line nor its spacing.
    status_->setVisible(!statusText_.empty());
    spinner_->setVisible(isBusy_);
    primaryButton_->setText(isCodeStep() ? QStringLiteral("Confirmar") : QStringLiteral("Solicitar"));
    primaryButton_->setEnabled(!isBusy_);
    // Last, because the height depends on the step, the status text and the spinner set above.
    dialogKit::fitHeightToContent(*this, kWidth);
}

}  // namespace orvenkast
