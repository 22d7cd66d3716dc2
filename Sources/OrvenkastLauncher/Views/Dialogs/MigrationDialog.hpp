#pragma once
// The migration sheet: the user either moves an implementation's database
// into the managed PostgreSQL server (from the installed server, an SQL
// file or the server's copy, confirmed by typing the implementation's name)
// or stores a PostgreSQL connection typed by hand. The sheet does no work of
// its own: it validates the form and emits one `MigrationRequest` through
// its signal; the main window runs it.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Models/DatabaseMode.hpp"
#include "Models/ImplementationKey.hpp"
#include "Services/Databases/MigrationTypes.hpp"
#include "ViewModel/MainThread.hpp"
#include "Views/Dialogs/Dialogs.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvenkast {

class MiddleElidedLabel;

/// The sheet's form, as the validation reads it.
struct MigrationForm {
    /// The connection mode (else the migration mode).
    bool isManual = false;
    MigrationSource source = MigrationSource::systemPostgres;
    std::optional<std::filesystem::path> sqlFile;
    std::string confirmation;
    std::string host;
    std::string port = "5432";
    std::string database;
    std::string user;
    /// A secret: never logged, masked in the field.
    std::string password;
    std::string branch;
};

/// What "Seleccionar archivo .sql" opens: it calls `chosen` once, on the
/// main thread, with the file the user picked, or no value when the user
/// cancelled (the sheet then keeps its earlier file). It may call `chosen`
/// before it returns or later; a sheet that closed meanwhile ignores it.
using SQLFileChooser =
    std::function<void(QWidget* parent, std::function<void(std::optional<std::filesystem::path>)> chosen)>;

/// Fixed 560 × 600 px in the connection mode, 560 × 620 in the migration
/// mode; margin 28, spacing 14, background #F3F6FA.
///
/// Rows: "Base PostgreSQL instalada (recomendado)", "Seleccionar archivo
/// .sql" (opens the chooser on every click), "Descargar copia desde el
/// servidor" (these three unless the mode is `managedPostgres`) and
/// "Configurar conexión manualmente". The connection form holds the port
/// "5432" at first and is filled from `ExternalDatabaseProfile::read`, on a
/// worker, when that gives a connection and no field was edited meanwhile.
/// "Iniciar migración" / "Guardar conexión" runs `confirm()`; Return in a
/// field does nothing. "Cancelar", Escape and a window close:
/// `finishedWith(nothing)`. `finishedWith` is emitted at most once. The form's
/// password and the request are never logged. Main thread.
class MigrationDialog : public MigrationRequestSheet {
    Q_OBJECT

public:
    static constexpr int width = 560;
    static constexpr int connectionModeHeight = 600;
    static constexpr int migrationModeHeight = 620;

    MigrationDialog(QWidget* parent, ImplementationKey implementation, DatabaseMode databaseMode,
                    SQLFileChooser chooser = systemFileChooser());

    /// A `QFileDialog` titled "Seleccionar archivo SQL" for "Archivos SQL
    /// (*.sql)", one existing file, window-modal over the sheet.
    static SQLFileChooser systemFileChooser();

    /// The request of a form, or the one message that refuses it. Migration
    /// mode: the confirmation trimmed of blanks and tabs must equal `name`
    /// after NFC (letter case counts; "Escriba exactamente <name> para
    /// continuar."), then the SQL-file source needs its file ("Seleccione el
    /// archivo SQL."); the request carries the file only for that source and
    /// the confirmation untrimmed. Connection mode: host, database and user
    /// not empty once trimmed, the password not empty as typed, the port 1 to
    /// 65535 and the branch above 0 by `dialogRules` (untrimmed); else
    /// "Complete host, puerto, base, usuario, contraseña y una sucursal
    /// válida."; the request carries host, database and user trimmed. Pure.
    static std::variant<MigrationRequest, std::string> validate(const MigrationForm& form, const std::string& name);

    /// The title, the primary button's text and the height of a mode.
    static QString titleFor(bool isManual);
    static QString primaryTextFor(bool isManual);

    /// The primary button's action.
    void confirm();

    /// The form as the fields hold it now.
    MigrationForm form() const;
    bool canMigrate() const { return canMigrate_; }
    bool isManual() const { return isManual_; }
    MigrationSource source() const { return source_; }
    const std::optional<std::filesystem::path>& sqlFile() const { return sqlFile_; }
    const std::string& validation() const { return validation_; }

    QLabel* titleLabel() const { return title_; }
    QPushButton* systemRow() const { return systemRow_; }
    QPushButton* sqlFileRow() const { return sqlFileRow_; }
    QPushButton* serverRow() const { return serverRow_; }
    QPushButton* manualRow() const { return manualRow_; }
    /// The chosen file's path, elided in the middle.
    MiddleElidedLabel* pathLabel() const { return pathLabel_; }
    QLabel* selectedSourceLabel() const { return selectedSource_; }
    QWidget* noticeBox() const { return notice_; }
    QWidget* connectionForm() const { return form_; }
    QWidget* confirmationBlock() const { return confirmationBlock_; }
    QLineEdit* confirmationField() const { return confirmationField_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* databaseField() const { return database_; }
    QLineEdit* branchField() const { return branch_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QLabel* validationLabel() const { return validationLabel_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* primaryButton() const { return primaryButton_; }

protected:
    void cancel() override;

private:
    /// Fills the form from the stored connection when it comes back.
    mainthread::Task<> fillFromStoredConnection();
    void chooseFile();
    void selectSource(MigrationSource source);
    void selectManual();
    void refresh();
    void finish(std::optional<MigrationRequest> request);

    ImplementationKey implementation_;
    SQLFileChooser chooser_;
    bool canMigrate_;
    bool isManual_;
    MigrationSource source_ = MigrationSource::systemPostgres;
    std::optional<std::filesystem::path> sqlFile_;
    std::string validation_;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* notice_ = nullptr;
    QPushButton* systemRow_ = nullptr;
    QPushButton* sqlFileRow_ = nullptr;
    MiddleElidedLabel* pathLabel_ = nullptr;
    QPushButton* serverRow_ = nullptr;
    QPushButton* manualRow_ = nullptr;
    QLabel* selectedSource_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* database_ = nullptr;
    QLineEdit* branch_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QWidget* confirmationBlock_ = nullptr;
    QLineEdit* confirmationField_ = nullptr;
    QLabel* validationLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* primaryButton_ = nullptr;
};

/// One line of text elided in the middle ("/Users/ana/…/copia.sql") when it
/// does not fit, centred when it does.
class MiddleElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    /// The text as drawn at the current width.
    QString displayedText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace orvenkast
