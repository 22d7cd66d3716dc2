#include "Views/Dialogs/MigrationDialog.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Services/Registry/ImplementationConfig.hpp"
#include "Text/TextRules.hpp"
#include "Views/Dialogs/DialogKit.hpp"
#include "Views/Dialogs/DialogRules.hpp"
#include "Views/Widgets/LauncherStyle.hpp"
#include "Views/Widgets/Palette.hpp"

namespace orvenkast {

using dialogKit::qs;
using dialogKit::utf8;

namespace {

constexpr int kMargin = 28;
constexpr int kSpacing = 14;
const QColor kBackground{0xF3, 0xF6, 0xFA};
const QColor kNoticeText{0x8A, 0x4B, 0x08};
const QColor kNoticeFill{0xFF, 0xF7, 0xE8};
const QColor kNoticeBorder{0xF2, 0xD4, 0x9B};
const QColor kSectionText{0x17, 0x4A, 0x7E};
const QColor kValidationText{0xB4, 0x23, 0x18};

constexpr std::string_view kFormMessage = "Complete host, puerto, base, usuario, contraseña y una sucursal válida.";
constexpr std::string_view kMissingFile = "Seleccione el archivo SQL.";

/// The source names of "Fuente seleccionada: …".
QString sourceName(MigrationSource source) {
    switch (source) {
    case MigrationSource::systemPostgres:
        return QStringLiteral("Base PostgreSQL instalada");
    case MigrationSource::sqlFile:
        return QStringLiteral("Archivo .sql");
    case MigrationSource::serverSnapshot:
        return QStringLiteral("Copia desde el servidor");
    }
    return {};
}

/// A source row looks chosen or not.
void styleRow(QPushButton& row, bool chosen) { launcherStyle::apply(row, chosen ? "chosenSource" : "source"); }

QPushButton* sourceRow(const QString& title, const QString& objectName, QWidget* parent) {
    auto* row = new QPushButton(title, parent);
    row->setObjectName(objectName);
    row->setAutoDefault(false);
    row->setFocusPolicy(Qt::NoFocus);
    row->setCursor(Qt::PointingHandCursor);
    row->setFont(Fonts::system(13, QFont::DemiBold));
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return row;
}

/// One labelled field of the connection form.
QLineEdit* formField(const QString& title, const QString& placeholder, const QString& objectName, QWidget* parent,
                     QHBoxLayout* row) {
    auto* box = new QWidget(parent);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    lines->addWidget(dialogKit::label(title, Fonts::system(12), Palette::ink, box));
    auto* field = new QLineEdit(box);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    lines->addWidget(field);
    row->addWidget(box, 1);
    return field;
}

}  // namespace

// --- The elided path ---

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

QString MiddleElidedLabel::displayedText() const {
    return fontMetrics().elidedText(text_, Qt::ElideMiddle, contentsRect().width());
}

QSize MiddleElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(text_) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignHCenter | Qt::AlignVCenter, displayedText());
}

// --- The dialog ---

MigrationDialog::MigrationDialog(QWidget* parent, ImplementationKey implementation, DatabaseMode databaseMode,
                                 SQLFileChooser chooser)
    : MigrationRequestSheet(parent),
      implementation_(std::move(implementation)),
      chooser_(std::move(chooser)),
      canMigrate_(databaseMode != DatabaseMode::managedPostgres),
      isManual_(databaseMode == DatabaseMode::managedPostgres || databaseMode == DatabaseMode::externalPostgres) {
    setObjectName(QStringLiteral("migrationDialog"));
    dialogKit::setBackground(*this, kBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSpacing);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    title_ = dialogKit::label({}, Fonts::system(21, QFont::Bold), Palette::ink, this, true);
    title_->setObjectName(QStringLiteral("migrationTitle"));
    subtitle_ = dialogKit::label({}, Fonts::system(12), Palette::muted, this, true);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    column->addLayout(heading);

    notice_ = new dialogKit::RoundedPanel(kNoticeFill, kNoticeBorder, 8, this);
    notice_->setObjectName(QStringLiteral("migrationNotice"));
    auto* noticeLines = new QVBoxLayout(notice_);
    noticeLines->setContentsMargins(12, 12, 12, 12);
    noticeLines->addWidget(
        dialogKit::label(QStringLiteral("Si la fuente elegida falla, se descargará automáticamente una copia del servidor."),
                         Fonts::system(12), kNoticeText, notice_, true));
    column->addWidget(notice_);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    systemRow_ = sourceRow(QStringLiteral("Base PostgreSQL instalada (recomendado)"), QStringLiteral("systemSourceRow"), this);
    sqlFileRow_ = sourceRow(QStringLiteral("Seleccionar archivo .sql"), QStringLiteral("sqlFileSourceRow"), this);
    pathLabel_ = new MiddleElidedLabel(this);
    pathLabel_->setObjectName(QStringLiteral("sqlFilePath"));
    pathLabel_->setFont(Fonts::system(11));
    pathLabel_->setContentsMargins(12, 0, 12, 0);
    dialogKit::setTextColour(*pathLabel_, Palette::muted);
    serverRow_ = sourceRow(QStringLiteral("Descargar copia desde el servidor"), QStringLiteral("serverSourceRow"), this);
    manualRow_ = sourceRow(QStringLiteral("Configurar conexión manualmente"), QStringLiteral("manualSourceRow"), this);
    for (QWidget* widget : {static_cast<QWidget*>(systemRow_), static_cast<QWidget*>(sqlFileRow_),
                            static_cast<QWidget*>(pathLabel_), static_cast<QWidget*>(serverRow_),
                            static_cast<QWidget*>(manualRow_)}) {
        rows->addWidget(widget);
    }
    column->addLayout(rows);
    connect(systemRow_, &QPushButton::clicked, this, [this] { selectSource(MigrationSource::systemPostgres); });
    connect(sqlFileRow_, &QPushButton::clicked, this, [this] {
        selectSource(MigrationSource::sqlFile);
        chooseFile();
    });
    connect(serverRow_, &QPushButton::clicked, this, [this] { selectSource(MigrationSource::serverSnapshot); });
    connect(manualRow_, &QPushButton::clicked, this, &MigrationDialog::selectManual);

    selectedSource_ = dialogKit::label({}, Fonts::system(12, QFont::DemiBold), kSectionText, this);
    selectedSource_->setObjectName(QStringLiteral("selectedSource"));
    column->addWidget(selectedSource_);

    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("connectionForm"));
    auto* formLines = new QVBoxLayout(form_);
    formLines->setContentsMargins(0, 0, 0, 0);
    formLines->setSpacing(10);
    auto* formHeader = new QVBoxLayout;
    formHeader->setSpacing(3);
    formHeader->addWidget(dialogKit::label(QStringLiteral("Conexión PostgreSQL externa"),
                                           Fonts::system(13, QFont::DemiBold), kSectionText, form_));
    formHeader->addWidget(dialogKit::label(
        QStringLiteral("Guarda estos datos en la configuración de la implementación. No se ejecutan cambios en la base."),
        Fonts::system(11), Palette::muted, form_, true));
    formLines->addLayout(formHeader);
    auto fieldRow = [&] {
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        formLines->addLayout(row);
        return row;
    };
    QHBoxLayout* first = fieldRow();
    host_ = formField(QStringLiteral("Host"), QStringLiteral("localhost"), QStringLiteral("hostField"), form_, first);
    port_ = formField(QStringLiteral("Puerto"), QStringLiteral("5432"), QStringLiteral("portField"), form_, first);
    QHBoxLayout* second = fieldRow();
    database_ = formField(QStringLiteral("Base de datos"), {}, QStringLiteral("databaseField"), form_, second);
    branch_ = formField(QStringLiteral("Sucursal (id)"), {}, QStringLiteral("branchField"), form_, second);
    QHBoxLayout* third = fieldRow();
    user_ = formField(QStringLiteral("Usuario"), {}, QStringLiteral("userField"), form_, third);
    password_ = formField(QStringLiteral("Contraseña"), {}, QStringLiteral("passwordField"), form_, third);
    password_->setEchoMode(QLineEdit::Password);
    column->addWidget(form_);

    column->addStretch(1);

    confirmationBlock_ = new QWidget(this);
    auto* confirmationLines = new QVBoxLayout(confirmationBlock_);
    confirmationLines->setContentsMargins(0, 0, 0, 0);
    confirmationLines->setSpacing(6);
    confirmationLines->addWidget(dialogKit::label(QStringLiteral("Para confirmar, escriba el nombre de la implementación:"),
                                                  Fonts::system(12), Palette::ink, confirmationBlock_));
    confirmationLines->addWidget(
        dialogKit::label(qs(implementation_.name), Fonts::system(13, QFont::Bold), Palette::ink, confirmationBlock_));
    confirmationField_ = new QLineEdit(confirmationBlock_);
    confirmationField_->setObjectName(QStringLiteral("confirmationField"));
    confirmationLines->addWidget(confirmationField_);
    column->addWidget(confirmationBlock_);

    validationLabel_ = dialogKit::label({}, Fonts::system(12), kValidationText, this, true);
    validationLabel_->setObjectName(QStringLiteral("migrationValidation"));
    column->addWidget(validationLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    cancelButton_ = dialogKit::secondaryButton(QStringLiteral("Cancelar"), QStringLiteral("cancelButton"), this);
    primaryButton_ = dialogKit::primaryButton({}, QStringLiteral("migrationPrimary"), this);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(primaryButton_);
    column->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &MigrationDialog::requestCancel);
    connect(primaryButton_, &QPushButton::clicked, this, &MigrationDialog::confirm);

    port_->setText(QStringLiteral("5432"));
    refresh();
    fillFromStoredConnection();
}

mainthread::Task<> MigrationDialog::fillFromStoredConnection() {
    const ImplementationKey key = implementation_;
    auto read = mainthread::onWorker(this, [key]() -> std::optional<ExternalDatabaseProfile> {
        try {
            return ExternalDatabaseProfile::read(key);
        } catch (...) {
            // An incomplete or missing connection leaves the form empty but
            // for the port.
            return std::nullopt;
        }
    });
    const std::optional<ExternalDatabaseProfile> profile = co_await read;
    if (!profile || hasFinished()) co_return;
    const QLineEdit* const fields[] = {host_, port_, database_, user_, password_, branch_};
    // What the user began to type stays.
    for (const QLineEdit* field : fields) {
        if (field->isModified()) co_return;
    }
    host_->setText(qs(profile->host));
    port_->setText(QString::number(profile->port));
    database_->setText(qs(profile->database));
    user_->setText(qs(profile->user));
    password_->setText(qs(profile->password));
    branch_->setText(QString::number(profile->branch));
    refresh();
}

QString MigrationDialog::titleFor(bool isManual) {
    return isManual ? QStringLiteral("Configurar conexión PostgreSQL") : QStringLiteral("Migrar a PostgreSQL administrado");
}

QString MigrationDialog::primaryTextFor(bool isManual) {
    return isManual ? QStringLiteral("Guardar conexión") : QStringLiteral("Iniciar migración");
}

SQLFileChooser MigrationDialog::systemFileChooser() {
    return [](QWidget* parent, std::function<void(std::optional<std::filesystem::path>)> chosen) {
        auto* panel = new QFileDialog(parent, QStringLiteral("Seleccionar archivo SQL"), QString(),
                                      QStringLiteral("Archivos SQL (*.sql)"));
        panel->setFileMode(QFileDialog::ExistingFile);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        panel->setWindowModality(Qt::WindowModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(panel, &QFileDialog::fileSelected, panel, [chosen, answered](const QString& file) {
            if (*answered) return;
            *answered = true;
            if (file.isEmpty()) {
                chosen(std::nullopt);
            } else {
                chosen(std::filesystem::path(file.toStdString()));
            }
        });
        QObject::connect(panel, &QFileDialog::rejected, panel, [chosen, answered] {
            if (*answered) return;
            *answered = true;
            chosen(std::nullopt);
        });
        panel->open();
    };
}

std::variant<MigrationRequest, std::string> MigrationDialog::validate(const MigrationForm& form, const std::string& name) {
    if (!form.isManual) {
        if (!textRules::equalAfterNFC(textRules::trimBlanksAndTabs(form.confirmation), name)) {
            return "Escriba exactamente " + name + " para continuar.";
        }
        const bool fromFile = form.source == MigrationSource::sqlFile;
        if (fromFile && !form.sqlFile) return std::string(kMissingFile);
        return MigrationRequest(MigrationRequest::Migrate{
            .source = form.source,
            .sqlFile = fromFile ? form.sqlFile : std::nullopt,
            .confirmation = form.confirmation,
        });
    }
    std::string host = textRules::trimBlanksAndTabs(form.host);
    std::string database = textRules::trimBlanksAndTabs(form.database);
    std::string user = textRules::trimBlanksAndTabs(form.user);
    const std::optional<std::int32_t> port = dialogRules::port(form.port);
    const std::optional<std::int64_t> branch = dialogRules::branch(form.branch);
    if (host.empty() || database.empty() || user.empty() || form.password.empty() || !port || !branch) {
        return std::string(kFormMessage);
    }
    return MigrationRequest(MigrationRequest::Manual{ManualPostgresConnection{
        .host = std::move(host),
        .port = *port,
        .database = std::move(database),
        .user = std::move(user),
        .password = form.password,
        .branch = *branch,
    }});
}

MigrationForm MigrationDialog::form() const {
    MigrationForm form;
    form.isManual = isManual_;
    form.source = source_;
    form.sqlFile = sqlFile_;
    form.confirmation = utf8(confirmationField_->text());
    form.host = utf8(host_->text());
    form.port = utf8(port_->text());
    form.database = utf8(database_->text());
    form.user = utf8(user_->text());
    form.password = utf8(password_->text());
    form.branch = utf8(branch_->text());
    return form;
}

void MigrationDialog::confirm() {
    if (hasFinished()) return;
    std::variant<MigrationRequest, std::string> outcome = validate(form(), implementation_.name);
    if (std::string* message = std::get_if<std::string>(&outcome)) {
        validation_ = std::move(*message);
        refresh();
        return;
    }
    finish(std::get<MigrationRequest>(std::move(outcome)));
}

void MigrationDialog::chooseFile() {
    if (!chooser_) return;
    QPointer<MigrationDialog> self(this);
    chooser_(this, [self](std::optional<std::filesystem::path> file) {
        if (!self || self->hasFinished()) return;
        // A cancelled panel keeps the file chosen before.
        if (file) self->sqlFile_ = std::move(file);
        self->refresh();
    });
}

void MigrationDialog::selectSource(MigrationSource source) {
    if (hasFinished()) return;
    isManual_ = false;
    source_ = source;
    refresh();
}

void MigrationDialog::selectManual() {
    if (hasFinished()) return;
    // The source stays, so going back to the migration mode through a row
    // sets that row's own.
    isManual_ = true;
    refresh();
}

void MigrationDialog::cancel() { finish(std::nullopt); }

void MigrationDialog::finish(std::optional<MigrationRequest> request) {
    if (!beginFinish()) return;
    Q_EMIT finishedWith(request);
}

void MigrationDialog::refresh() {
    const bool migrationMode = !isManual_;
    title_->setText(titleFor(isManual_));
    setWindowTitle(title_->text());
    subtitle_->setText(migrationMode ? QStringLiteral("La aplicación debe estar cerrada y sin transacciones pendientes.")
                                     : QStringLiteral("Cierre la aplicación antes de cambiar su conexión."));
    notice_->setVisible(migrationMode);

    systemRow_->setVisible(canMigrate_);
    sqlFileRow_->setVisible(canMigrate_);
    serverRow_->setVisible(canMigrate_);
    styleRow(*systemRow_, migrationMode && source_ == MigrationSource::systemPostgres);
    styleRow(*sqlFileRow_, migrationMode && source_ == MigrationSource::sqlFile);
    styleRow(*serverRow_, migrationMode && source_ == MigrationSource::serverSnapshot);
    styleRow(*manualRow_, isManual_);
    const bool showPath = canMigrate_ && migrationMode && source_ == MigrationSource::sqlFile && sqlFile_.has_value();
    pathLabel_->setText(sqlFile_ ? qs(sqlFile_->string()) : QString());
    pathLabel_->setVisible(showPath);

    selectedSource_->setText(QStringLiteral("Fuente seleccionada: ") + sourceName(source_));
    selectedSource_->setVisible(migrationMode);
    form_->setVisible(isManual_);
    confirmationBlock_->setVisible(migrationMode);
    validationLabel_->setText(qs(validation_));
    validationLabel_->setVisible(!validation_.empty());
    primaryButton_->setText(primaryTextFor(isManual_));

    setFixedSize(width, isManual_ ? connectionModeHeight : migrationModeHeight);
}

}  // namespace orvenkast
