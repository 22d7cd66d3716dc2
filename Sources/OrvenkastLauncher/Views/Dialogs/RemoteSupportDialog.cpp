#include "Views/Dialogs/RemoteSupportDialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Logging/LogFile.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Views/Dialogs/DialogKit.hpp"
#include "Views/Dialogs/DialogRules.hpp"
#include "Views/Widgets/LauncherStyle.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Widgets/StatusSink.hpp"

namespace orvenkast {

using dialogKit::qs;
using dialogKit::utf8;

namespace {

constexpr int kWidth = 400;
constexpr int kPadding = 22;
constexpr int kSpacing = 14;

constexpr std::string_view kExplanation =
    "Ingrese los 8 números generados en Orvenkast Keswa para instalar RustDesk y vincular este equipo con Velutra. "
    "Se pedirá la contraseña de administrador de la Mac.";
constexpr std::string_view kMalformedCode = "Ingrese exactamente los 8 números generados en Orvenkast Keswa.";
constexpr std::string_view kPreparing = "Preparando gestión remota...";
constexpr std::string_view kCancelledPrompt =
    "Se canceló la autorización de administrador; la gestión remota no quedó configurada.";
constexpr std::string_view kFailed =
    "El código ingresado parece estar equivocado o bien hay problemas con tu conexión.";

/// How an enrolment ended, as the worker hands it back.
enum class EnrolmentEnd { enrolled, cancelledPrompt, failed };

}  // namespace

RemoteSupportDialog::RemoteSupportDialog(QWidget* parent, std::shared_ptr<const RemoteSupportEnrollment> installer, LogFile* log)
    : YesNoSheet(parent), installer_(std::move(installer)), log_(log) {
    setObjectName(QStringLiteral("remoteSupportDialog"));
    setWindowTitle(QStringLiteral("Gestión remota"));
    dialogKit::setBackground(*this, Palette::windowBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    column->addWidget(
        dialogKit::label(QStringLiteral("Gestión remota"), Fonts::system(17, QFont::Bold), Palette::ink, this));
    column->addWidget(dialogKit::label(qs(kExplanation), Fonts::system(12), Palette::muted, this, true));

    codeField_ = new QLineEdit(this);
    codeField_->setObjectName(QStringLiteral("remoteSupportCodeField"));
    codeField_->setPlaceholderText(QStringLiteral("00000000"));
    codeField_->setFont(Fonts::monospaced(20, QFont::DemiBold));
    codeField_->setAlignment(Qt::AlignCenter);
    column->addWidget(codeField_);
    connect(codeField_, &QLineEdit::returnPressed, this, [this] { install(); });

    status_ = dialogKit::label({}, Fonts::system(12), Palette::statusText, this, true);
    status_->setObjectName(QStringLiteral("remoteSupportStatus"));
    column->addWidget(status_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("remoteSupportProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    launcherStyle::apply(*progress_);
    column->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    cancelButton_ = dialogKit::secondaryButton(QStringLiteral("Cancelar"), QStringLiteral("cancelButton"), this);
    installButton_ = dialogKit::primaryButton(QStringLiteral("Instalar"), QStringLiteral("installButton"), this);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(installButton_);
    column->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &RemoteSupportDialog::requestCancel);
    connect(installButton_, &QPushButton::clicked, this, [this] { install(); });

    refresh();
    codeField_->setFocus();
}

mainthread::Task<> RemoteSupportDialog::install() {
    if (isBusy_ || hasFinished()) co_return;
    const std::string token = utf8(codeField_->text());
    if (!dialogRules::isRemoteSupportCode(token)) {
        setStatusText(std::string(kMalformedCode));
        co_return;
    }
    isBusy_ = true;
    statusText_ = std::string(kPreparing);
    refresh();

    const std::shared_ptr<const RemoteSupportEnrollment> installer = installer_;
    LogFile* const log = log_;
    const StatusCallback sink = viewStatusSink(this, [this](const std::string& line) {
        if (!hasFinished()) setStatusText(line);
    });
    // The failure is logged here, in the work itself, and the code never is.
    auto enrolment = mainthread::onWorker(this, [installer, log, token, sink](std::stop_token stop) {
        try {
            installer->enroll(token, sink, stop);
            return EnrolmentEnd::enrolled;
        } catch (const PrivilegedShell::Cancelled&) {
            return EnrolmentEnd::cancelledPrompt;
        } catch (...) {
            log->write("UI", std::current_exception());
            return EnrolmentEnd::failed;
        }
    });
    const EnrolmentEnd end = co_await enrolment;
    if (hasFinished()) co_return;

    switch (end) {
    case EnrolmentEnd::enrolled:
        finish(true);
        co_return;
    case EnrolmentEnd::cancelledPrompt:
        statusText_ = std::string(kCancelledPrompt);
        break;
    case EnrolmentEnd::failed:
        statusText_ = std::string(kFailed);
        break;
    }
    isBusy_ = false;
    refresh();
    codeField_->setFocus();
}

void RemoteSupportDialog::cancel() { finish(false); }

void RemoteSupportDialog::finish(bool enrolled) {
    if (!beginFinish()) return;
    Q_EMIT finishedWith(enrolled);
}

void RemoteSupportDialog::setStatusText(std::string text) {
    if (text == statusText_) return;
    statusText_ = std::move(text);
    refresh();
}

void RemoteSupportDialog::refresh() {
    codeField_->setEnabled(!isBusy_);
    status_->setText(qs(statusText_));
    status_->setVisible(!statusText_.empty());
    progress_->setVisible(isBusy_);
    cancelButton_->setEnabled(!isBusy_);
    installButton_->setEnabled(!isBusy_);
    dialogKit::fitHeightToContent(*this, kWidth);
}

}  // namespace orvenkast
