#include "Views/PlaceholderDialogs.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Models/Implementation.hpp"
#include "Views/ButtonStyles.hpp"
#include "Views/Dialogs.hpp"
#include "Views/Palette.hpp"

namespace orvenkast {

PlaceholderDialog::PlaceholderDialog(QWidget* parent, const QString& kind, const QString& title,
                                     const QStringList& lines, const QString& buttonText, bool escapeLeaves,
                                     std::function<void()> leave)
    : SheetDialog(parent), lines_(lines), escapeLeaves_(escapeLeaves), leave_(std::move(leave)) {
    setObjectName(kind);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setFont(Fonts::system(17, QFont::Bold));
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    for (const QString& line : lines_) {
        auto* label = new QLabel(line, this);
        label->setFont(Fonts::system(12));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* button = new QPushButton(buttonText, this);
    button->setObjectName(QStringLiteral("placeholderButton"));
    SecondaryButtonStyle::apply(*button);
    connect(button, &QPushButton::clicked, this, &PlaceholderDialog::cancel);
    buttons->addWidget(button);
    layout->addLayout(buttons);
    setMinimumWidth(380);
}

void PlaceholderDialog::cancel() {
    if (!beginFinish()) return;
    if (leave_) leave_();
}

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QStringList keyLines(const ImplementationKey& key) {
    return {text(key.enterpriseName), text(key.name) + QStringLiteral(" (") + text(key.environment) + QLatin1Char(')')};
}

}  // namespace

DialogFactories DialogFactories::builtIn() {
    DialogFactories factories;
    factories.addImplementation = [](const DialogContext& context,
                                     std::vector<std::shared_ptr<Implementation>> installed,
                                     std::function<void(std::shared_ptr<Implementation>)> onFinish) -> SheetDialog* {
        QStringList lines;
        for (const auto& implementation : installed) lines << text(implementation->iname());
        return new PlaceholderDialog(context.parent, QStringLiteral("addImplementation"),
                                     QStringLiteral("Instalar sistema"), lines, QStringLiteral("Cancelar"), true,
                                     [onFinish] { onFinish(nullptr); });
    };
    factories.remoteSupport = [](const DialogContext& context, std::function<void(bool)> onFinish) -> SheetDialog* {
        return new PlaceholderDialog(context.parent, QStringLiteral("remoteSupport"),
                                     QStringLiteral("Gestión remota"), {}, QStringLiteral("Cancelar"), true,
                                     [onFinish] { onFinish(false); });
    };
    factories.branchChange = [](const DialogContext& context, ImplementationKey implementation,
                                std::function<void(bool)> onFinish) -> SheetDialog* {
        return new PlaceholderDialog(context.parent, QStringLiteral("branchChange"),
                                     QStringLiteral("Cambio de sucursal"), keyLines(implementation),
                                     QStringLiteral("Cancelar"), true, [onFinish] { onFinish(false); });
    };
    factories.migration = [](const DialogContext& context, ImplementationKey implementation, DatabaseMode mode,
                             std::function<void(std::optional<MigrationRequest>)> onFinish) -> SheetDialog* {
        QStringList lines = keyLines(implementation);
        lines << QString::number(rawValue(mode));
        return new PlaceholderDialog(context.parent, QStringLiteral("migration"),
                                     QStringLiteral("Migrar a PostgreSQL administrado"), lines, QStringLiteral("Cancelar"), true,
                                     [onFinish] { onFinish(std::nullopt); });
    };
    factories.pcApproval = [](const DialogContext& context, ImplementationKey implementation, bool revoked,
                              std::function<void(bool)> onFinish) -> SheetDialog* {
        QStringList lines = keyLines(implementation);
        if (revoked) lines << QStringLiteral("PC_REVOKED");
        return new PlaceholderDialog(context.parent, QStringLiteral("pcApproval"),
                                     QStringLiteral("Aprobación de esta PC"), lines, QStringLiteral("Cerrar"), true,
                                     [onFinish] { onFinish(false); });
    };
    factories.errorDetails = [](const DialogContext& context, std::string title, std::string message,
                                std::string details, std::function<void()> onClose) -> SheetDialog* {
        return new PlaceholderDialog(context.parent, QStringLiteral("errorDetails"), text(title),
                                     {text(message), text(details)}, QStringLiteral("Cerrar"), false,
                                     [onClose] { onClose(); });
    };
    return factories;
}

}  // namespace orvenkast
