#include "Views/Dialogs/ErrorDetailsDialog.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Views/Dialogs/DialogKit.hpp"
#include "Views/Widgets/LauncherStyle.hpp"
#include "Views/Widgets/Palette.hpp"

namespace orvenkast {

using dialogKit::qs;

namespace {
constexpr int kWidth = 520;
constexpr int kPadding = 22;
constexpr int kSpacing = 12;
constexpr int kDetailsHeight = 220;
const QColor kTitle{0xB4, 0x23, 0x18};
}  // namespace

ErrorDetailsDialog::ErrorDetailsDialog(QWidget* parent, std::string title, std::string message, std::string details)
    : ClosingSheet(parent), details_(std::move(details)) {
    setObjectName(QStringLiteral("errorDetailsDialog"));
    setWindowTitle(qs(title));
    dialogKit::setBackground(*this, Palette::windowBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    auto* titleLabel = dialogKit::label(qs(title), Fonts::system(17, QFont::Bold), kTitle, this, true);
    titleLabel->setObjectName(QStringLiteral("errorDetailsTitle"));
    column->addWidget(titleLabel);

    auto* messageLabel = dialogKit::label(qs(message), Fonts::system(12), Palette::ink, this, true);
    messageLabel->setObjectName(QStringLiteral("errorDetailsMessage"));
    column->addWidget(messageLabel);

    detailsBox_ = new QPlainTextEdit(this);
    detailsBox_->setObjectName(QStringLiteral("errorDetailsBox"));
    detailsBox_->setReadOnly(true);
    detailsBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detailsBox_->setPlainText(qs(details_));
    detailsBox_->setFont(Fonts::monospaced(11));
    detailsBox_->setFixedHeight(kDetailsHeight);
    detailsBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detailsBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    detailsBox_->document()->setDocumentMargin(8);
    launcherStyle::apply(*detailsBox_);
    column->addWidget(detailsBox_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    copyButton_ = dialogKit::secondaryButton(QStringLiteral("Copiar detalles"), QStringLiteral("copyDetailsButton"), this);
    closeButton_ = dialogKit::primaryButton(QStringLiteral("Cerrar"), QStringLiteral("closeDetailsButton"), this);
    closeButton_->setDefault(true);
    buttons->addWidget(copyButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);
    column->addLayout(buttons);

    connect(copyButton_, &QPushButton::clicked, this, &ErrorDetailsDialog::copyDetails);
    connect(closeButton_, &QPushButton::clicked, this, &ErrorDetailsDialog::closeSheet);

    dialogKit::fitHeightToContent(*this, kWidth);
}

void ErrorDetailsDialog::copyDetails() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    // Whatever was there goes first, so nothing of it survives beside the text.
    clipboard->clear();
    clipboard->setText(qs(details_));
}

void ErrorDetailsDialog::cancel() { closeSheet(); }

void ErrorDetailsDialog::closeSheet() {
    if (!beginFinish()) return;
    Q_EMIT closed();
}

}  // namespace orvenkast
